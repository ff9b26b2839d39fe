#pragma once

// The server's settings, read once from the environment at start and never changed after.
// Service is immutable and read by every request thread without locks.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/error.hpp"

namespace folionet::internal::service::config {

// Every setting, at its zero value unless given (the cache's budget excepted). Init fills one from
// the environment; tests build a Service with chosen settings directly.
struct ServiceValues {
  std::uint16_t appPort = 0;
  std::string appStaticPath;
  std::string appTemplatesPath;
  std::string siteURL;
  // Open connections one client address may hold; 0 keeps the server's default.
  std::uint16_t appConnectionsPerAddress = 0;
  std::string corsAllowOrigins;
  std::string corsAllowMethods;
  std::string dbDriver;
  std::string dbHost;
  std::uint16_t dbPort = 0;
  std::string dbName;
  std::string dbUser;
  std::string dbPassword;
  std::uint16_t dbMaxOpenConns = 0;
  std::uint16_t dbMaxIdleConns = 0;
  std::chrono::nanoseconds dbMaxOpenConnLifetime{};
  std::chrono::nanoseconds dbMaxIdleConnLifetime{};
  std::chrono::nanoseconds cacheDefaultDuration{};
  std::uint64_t cacheMaxBytes = std::uint64_t{64} << 20;  // also when the variable is unset
  // Articles per page of the main and tag pages; 0 lists them all on one page.
  std::uint16_t pageSize = 0;
  std::string smtpHost;
  std::uint16_t smtpPort = 0;
  std::string smtpUser;
  std::string smtpPassword;
  std::string jwtSecretKey;
  std::chrono::nanoseconds jwtLifeTime{};
  std::string jwtCookie;
  std::string basicAuthUser;
  std::string basicAuthPassword;
  std::uint16_t staticVersion = 0;
  std::chrono::nanoseconds staticMaxAge{};
  bool staticPrecompressed = false;
  bool loggerStdoutEnabled = false;
  std::string loggerStdoutLevel;
  bool loggerFileEnabled = false;
  std::string loggerFileLevel;
  std::string loggerFilePath;
  bool loggerEmailEnabled = false;
  std::string loggerEmailLevel;
  std::string loggerEmailSubject;
  std::string loggerEmailRecipient;
  std::uint16_t loginRateLimiterMaxRequests = 0;
  std::chrono::nanoseconds loginRateLimiterExpiration{};
  // Proxies whose X-Forwarded-For names the client: addresses and CIDR ranges, comma-separated.
  std::string trustedProxies;
  std::string accessLog;
  // The media library's directory; empty: no library.
  std::string mediaPath;
  // An upload's body, and the pixels one image may declare; 0: the default.
  std::uint64_t mediaMaxBytes = 0;
  std::uint64_t mediaMaxPixels = 0;
  // "on" (or empty) or "off": whether this server writes and follows the change log.
  std::string changeLog;
};

// Each setting is a private field named as in ServiceValues; only the accessors read them.
class Service : private ServiceValues {
 public:
  using Values = ServiceValues;

  explicit Service(Values v) : ServiceValues(std::move(v)) {}

  [[nodiscard]] std::uint16_t AppPort() const { return appPort; }
  [[nodiscard]] const std::string& AppStaticPath() const { return appStaticPath; }
  [[nodiscard]] const std::string& AppTemplatesPath() const { return appTemplatesPath; }
  [[nodiscard]] const std::string& SiteURL() const { return siteURL; }
  [[nodiscard]] std::uint16_t AppConnectionsPerAddress() const { return appConnectionsPerAddress; }
  [[nodiscard]] const std::string& CORSAllowOrigins() const { return corsAllowOrigins; }
  [[nodiscard]] const std::string& CORSAllowMethods() const { return corsAllowMethods; }
  [[nodiscard]] const std::string& DBDriver() const { return dbDriver; }
  [[nodiscard]] const std::string& DBHost() const { return dbHost; }
  [[nodiscard]] std::uint16_t DBPort() const { return dbPort; }
  [[nodiscard]] const std::string& DBName() const { return dbName; }
  [[nodiscard]] const std::string& DBUser() const { return dbUser; }
  [[nodiscard]] const std::string& DBPassword() const { return dbPassword; }
  [[nodiscard]] std::uint16_t DBMaxOpenConns() const { return dbMaxOpenConns; }
  [[nodiscard]] std::uint16_t DBMaxIdleConns() const { return dbMaxIdleConns; }
  [[nodiscard]] std::chrono::nanoseconds DBMaxOpenConnLifetime() const {
    return dbMaxOpenConnLifetime;
  }
  [[nodiscard]] std::chrono::nanoseconds DBMaxIdleConnLifetime() const {
    return dbMaxIdleConnLifetime;
  }
  [[nodiscard]] std::chrono::nanoseconds CacheDefaultDuration() const {
    return cacheDefaultDuration;
  }
  [[nodiscard]] std::uint64_t CacheMaxBytes() const { return cacheMaxBytes; }
  [[nodiscard]] std::uint16_t PageSize() const { return pageSize; }
  [[nodiscard]] const std::string& SMTPHost() const { return smtpHost; }
  [[nodiscard]] std::uint16_t SMTPPort() const { return smtpPort; }
  [[nodiscard]] const std::string& SMTPUser() const { return smtpUser; }
  [[nodiscard]] const std::string& SMTPPassword() const { return smtpPassword; }
  [[nodiscard]] const std::string& JWTSecretKey() const { return jwtSecretKey; }
  [[nodiscard]] std::chrono::nanoseconds JWTLifeTime() const { return jwtLifeTime; }
  [[nodiscard]] const std::string& JWTCookie() const { return jwtCookie; }
  [[nodiscard]] const std::string& BasicAuthUser() const { return basicAuthUser; }
  [[nodiscard]] const std::string& BasicAuthPassword() const { return basicAuthPassword; }
  [[nodiscard]] std::uint16_t StaticVersion() const { return staticVersion; }
  [[nodiscard]] std::chrono::nanoseconds StaticMaxAge() const { return staticMaxAge; }
  [[nodiscard]] bool StaticPrecompressed() const { return staticPrecompressed; }
  [[nodiscard]] bool LoggerStdoutEnabled() const { return loggerStdoutEnabled; }
  [[nodiscard]] const std::string& LoggerStdoutLevel() const { return loggerStdoutLevel; }
  [[nodiscard]] bool LoggerFileEnabled() const { return loggerFileEnabled; }
  [[nodiscard]] const std::string& LoggerFileLevel() const { return loggerFileLevel; }
  [[nodiscard]] const std::string& LoggerFilePath() const { return loggerFilePath; }
  [[nodiscard]] bool LoggerEmailEnabled() const { return loggerEmailEnabled; }
  [[nodiscard]] const std::string& LoggerEmailLevel() const { return loggerEmailLevel; }
  [[nodiscard]] const std::string& LoggerEmailSubject() const { return loggerEmailSubject; }
  [[nodiscard]] const std::string& LoggerEmailRecipient() const { return loggerEmailRecipient; }
  [[nodiscard]] std::uint16_t LoginRateLimiterMaxRequests() const {
    return loginRateLimiterMaxRequests;
  }
  [[nodiscard]] std::chrono::nanoseconds LoginRateLimiterExpiration() const {
    return loginRateLimiterExpiration;
  }
  [[nodiscard]] const std::string& TrustedProxies() const { return trustedProxies; }
  // "off" (or empty), "stdout", or the path of the access log's own file.
  [[nodiscard]] const std::string& AccessLog() const { return accessLog; }
  // Where the media library keeps its files; empty when there is no library.
  [[nodiscard]] const std::string& MediaPath() const { return mediaPath; }
  // At most this many bytes of images per upload (20 MiB unless set).
  [[nodiscard]] std::uint64_t MediaMaxBytes() const {
    return mediaMaxBytes != 0 ? mediaMaxBytes : std::uint64_t{20} << 20;
  }
  // At most this many pixels in one image, by its header (40 million unless set).
  [[nodiscard]] std::uint64_t MediaMaxPixels() const {
    return mediaMaxPixels != 0 ? mediaMaxPixels : 40'000'000;
  }

  // "on" (or empty) or "off": whether admin changes are written to the change log and this
  // server follows the changes others wrote there.
  [[nodiscard]] const std::string& ChangeLog() const { return changeLog; }
};

// The site's public address without a trailing "/": SITE_URL, or "http://localhost:" and
// APP_PORT when it is empty. Fails unless SITE_URL is an http or https address with a host,
// of visible ASCII only, without a query or fragment.
[[nodiscard]] platform::Result<std::string> SiteBaseURL(const Service& s);

// Loads ".env" from the working directory into the process environment (its assignments
// replace variables already set; a missing, unreadable or malformed file is ignored), then
// reads the settings' variables in a fixed order. An unset variable leaves its setting at
// zero; a set one, even to the empty text, is converted. The first text that does not convert
// fails with "process config: " and a message naming the variable, the field, the text, the
// expected type and the reason; later variables are not read. Call once, before other threads
// run: it changes the process environment.
[[nodiscard]] platform::Result<Service> Init();

}  // namespace folionet::internal::service::config
