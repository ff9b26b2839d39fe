/*
 * Turns the process environment into one Service value and derives the site's public address from
 * it. Init loads the dotenv file, lets a chained loader fill a plain Values struct, and moves that
 * into the Service only when the whole chain succeeded. SiteBaseURL works later on the finished
 * Service. Init does not check the form of SITE_URL, so a malformed address surfaces only when
 * SiteBaseURL is called.
 */
#include "internal/service/config/config.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/env/dotenv.hpp"
#include "platform/env/loader.hpp"

namespace folionet::internal::service::config {

platform::Result<std::string> SiteBaseURL(const Service& s) {
  std::string_view url = s.SiteURL();
  // The default returns before any check, so an unset or empty SITE_URL never fails.
  if (url.empty()) return "http://localhost:" + std::to_string(s.AppPort());
  while (url.ends_with('/')) url.remove_suffix(1);
  // Quotes the setting as it was given, not the trimmed view, so the message matches what the
  // operator wrote.
  const auto bad = [&](std::string_view why) {
    return platform::Fail(fmt::format("SITE_URL=\"{}\": {}", s.SiteURL(), why));
  };
  const std::size_t scheme = url.find("://");
  // Without a separator, scheme is npos and name is the whole text; the npos test below then
  // refuses it. The comparison is case-sensitive, so an upper-case scheme is refused too.
  const std::string_view name = url.substr(0, scheme);
  if (scheme == std::string_view::npos || (name != "http" && name != "https")) {
    return bad("want an http:// or https:// address");
  }
  // For http, scheme is 4 and the host starts at index 7; a slash there means the host is empty.
  // The size test comes first so that the index stays in range.
  if (url.size() == scheme + 3 || url[scheme + 3] == '/') return bad("no host");
  for (const char ch : url) {
    // Bytes of 0x80 and up are refused whether char is signed or not: as negative values they fall
    // under the first test, as positive ones under the second.
    if (ch <= ' ' || ch >= 0x7F || ch == '?' || ch == '#' || ch == '"' || ch == '<' || ch == '>' ||
        ch == '\\') {
      return bad("want visible ASCII, without a query or fragment");
    }
  }
  // Copies the text, since url is only a view into the string that s owns.
  return std::string(url);
}

platform::Result<Service> Init() {
  // Must come before the loader runs, or the file's assignments would not be seen by the reads
  // below.
  platform::env::LoadDotEnv(".env");

  Service::Values v;
  platform::env::Loader load;
  // Each call names the variable, the field name for messages and the target. The order matters
  // when several values are bad, as the first one is reported. An unset CACHE_MAX_BYTES keeps the
  // struct's 64 << 20, that is 67,108,864 bytes.
  load.Uint16("APP_PORT", "appPort", v.appPort)
      .Text("APP_STATIC_PATH", "appStaticPath", v.appStaticPath)
      .Text("APP_TEMPLATES_PATH", "appTemplatesPath", v.appTemplatesPath)
      .Text("SITE_URL", "siteURL", v.siteURL)
      .Uint16("APP_CONNECTIONS_PER_ADDRESS", "appConnectionsPerAddress", v.appConnectionsPerAddress)
      .Text("CORS_ALLOW_ORIGIN", "corsAllowOrigins", v.corsAllowOrigins)
      .Text("CORS_ALLOW_METHODS", "corsAllowMethods", v.corsAllowMethods)
      .Text("DB_DRIVER", "dbDriver", v.dbDriver)
      .Text("DB_HOST", "dbHost", v.dbHost)
      .Uint16("DB_PORT", "dbPort", v.dbPort)
      .Text("DB_NAME", "dbName", v.dbName)
      .Text("DB_USER", "dbUser", v.dbUser)
      .Text("DB_PASSWORD", "dbPassword", v.dbPassword)
      .Uint16("DB_MAX_OPEN_CONNS", "dbMaxOpenConns", v.dbMaxOpenConns)
      .Uint16("DB_MAX_IDLE_CONNS", "dbMaxIdleConns", v.dbMaxIdleConns)
      .Duration("DB_MAX_OPEN_CONN_LIFETIME", "dbMaxOpenConnLifetime", v.dbMaxOpenConnLifetime)
      .Duration("DB_MAX_IDLE_CONN_LIFETIME", "dbMaxIdleConnLifetime", v.dbMaxIdleConnLifetime)
      .Duration("CACHE_DEFAULT_EXPIRATION", "cacheDefaultDuration", v.cacheDefaultDuration)
      .Uint64("CACHE_MAX_BYTES", "cacheMaxBytes", v.cacheMaxBytes)
      .Uint16("PAGE_SIZE", "pageSize", v.pageSize)
      .Text("SMTP_HOST", "smtpHost", v.smtpHost)
      .Uint16("SMTP_PORT", "smtpPort", v.smtpPort)
      .Text("SMTP_USER", "smtpUser", v.smtpUser)
      .Text("SMTP_PASSWORD", "smtpPassword", v.smtpPassword)
      .Text("JWT_SECRET_KEY", "jwtSecretKey", v.jwtSecretKey)
      .Duration("JWT_LIFETIME", "jwtLifeTime", v.jwtLifeTime)
      .Text("JWT_COOKIE", "jwtCookie", v.jwtCookie)
      .Text("BASIC_AUTH_USER", "basicAuthUser", v.basicAuthUser)
      .Text("BASIC_AUTH_PASSWORD", "basicAuthPassword", v.basicAuthPassword)
      .Uint16("STATIC_VERSION", "staticVersion", v.staticVersion)
      .Duration("STATIC_MAX_AGE", "staticMaxAge", v.staticMaxAge)
      .Bool("STATIC_PRECOMPRESSED", "staticPrecompressed", v.staticPrecompressed)
      .Bool("LOGGER_STDOUT_ENABLED", "loggerStdoutEnabled", v.loggerStdoutEnabled)
      .Text("LOGGER_STDOUT_LEVEL", "loggerStdoutLevel", v.loggerStdoutLevel)
      .Bool("LOGGER_FILE_ENABLED", "loggerFileEnabled", v.loggerFileEnabled)
      .Text("LOGGER_FILE_LEVEL", "loggerFileLevel", v.loggerFileLevel)
      .Text("LOGGER_FILE_PATH", "loggerFilePath", v.loggerFilePath)
      .Bool("LOGGER_EMAIL_ENABLED", "loggerEmailEnabled", v.loggerEmailEnabled)
      .Text("LOGGER_EMAIL_LEVEL", "loggerEmailLevel", v.loggerEmailLevel)
      .Text("LOGGER_EMAIL_SUBJECT", "loggerEmailSubject", v.loggerEmailSubject)
      .Text("LOGGER_EMAIL_RECIPIENT", "loggerEmailRecipient", v.loggerEmailRecipient)
      .Uint16("LOGIN_RATE_LIMITER_MAX_REQUESTS", "loginRateLimiterMaxRequests",
              v.loginRateLimiterMaxRequests)
      .Duration("LOGIN_RATE_LIMITER_EXPIRATION", "loginRateLimiterExpiration",
                v.loginRateLimiterExpiration)
      .Text("TRUSTED_PROXIES", "trustedProxies", v.trustedProxies)
      .Text("ACCESS_LOG", "accessLog", v.accessLog)
      .Text("MEDIA_PATH", "mediaPath", v.mediaPath)
      .Uint64("MEDIA_MAX_BYTES", "mediaMaxBytes", v.mediaMaxBytes)
      .Uint64("MEDIA_MAX_PIXELS", "mediaMaxPixels", v.mediaMaxPixels)
      .Text("CHANGE_LOG", "changeLog", v.changeLog);
  // The chain itself returns no error; a failed conversion shows up only here, so v must not be
  // used before this check.
  if (auto done = load.Finish(); !done) {
    return platform::Fail(platform::Wrap("process config", done.error()));
  }
  return Service(std::move(v));
}

}  // namespace folionet::internal::service::config
