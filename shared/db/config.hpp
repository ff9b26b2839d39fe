#pragma once

// The settings of one database and the connection string they make.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace folionet::shared::db {

// Bounds on every wait on the database, so that a dead host or a blackholed port holds a
// request for a bounded time only. Not settings: they are the same for every deployment.
// Opening one connection: name lookup, TCP connect, handshake and session set-up together.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// One statement from sending it to the last row read (also each transaction command).
inline constexpr std::chrono::seconds kStatementTimeout{30};
// Waiting for a free connection when `maxOpenConns` are busy; past it the request fails with
// platform::Unavailable (503). At most kMaxWaiters requests wait at once; more fail at once.
inline constexpr std::chrono::seconds kAcquireTimeout{10};
inline constexpr std::size_t kMaxWaiters = 4096;
// TCP keepalive on every connection: a server host that died or a peer gone half-open is
// found this long after the last traffic (idle, then the probes), even mid-statement, rather
// than at the statement's deadline or when an idle connection is next handed out.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr std::chrono::seconds kKeepAliveInterval{1};
inline constexpr int kKeepAliveProbes = 3;

class Config;
// A setting: sets one field of a Config.
using ConfigOption = std::function<void(Config&)>;

class Config {
 public:
  [[nodiscard]] const std::string& Driver() const { return driver; }
  [[nodiscard]] const std::string& Host() const { return host; }
  [[nodiscard]] std::uint16_t Port() const { return port; }
  [[nodiscard]] const std::string& Username() const { return username; }
  [[nodiscard]] const std::string& Password() const { return password; }
  [[nodiscard]] const std::string& DBName() const { return dbname; }
  [[nodiscard]] std::uint16_t MaxOpenConns() const { return maxOpenConns; }
  [[nodiscard]] std::uint16_t MaxIdleConns() const { return maxIdleConns; }
  [[nodiscard]] const std::optional<std::chrono::nanoseconds>& MaxOpenConnLifetime() const {
    return maxOpenConnLifetime;
  }
  [[nodiscard]] const std::optional<std::chrono::nanoseconds>& MaxIdleConnLifetime() const {
    return maxIdleConnLifetime;
  }

 private:
  friend ConfigOption WithDriver(std::string driver);
  friend ConfigOption WithHost(std::string host);
  friend ConfigOption WithPort(std::uint16_t port);
  friend ConfigOption WithUsername(std::string username);
  friend ConfigOption WithPassword(std::string password);
  friend ConfigOption WithDatabase(std::string dbname);
  friend ConfigOption WithMaxOpenConns(std::uint16_t n);
  friend ConfigOption WithMaxIdleConns(std::uint16_t n);
  friend ConfigOption WithMaxOpenConnLifetime(std::chrono::nanoseconds d);
  friend ConfigOption WithMaxIdleConnLifetime(std::chrono::nanoseconds d);
  friend Config WithDefaults(Config config);

  std::string driver;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string dbname;
  std::uint16_t maxOpenConns = 0;
  std::uint16_t maxIdleConns = 0;
  std::optional<std::chrono::nanoseconds> maxOpenConnLifetime;
  std::optional<std::chrono::nanoseconds> maxIdleConnLifetime;
};

[[nodiscard]] ConfigOption WithDriver(std::string driver);
[[nodiscard]] ConfigOption WithHost(std::string host);
[[nodiscard]] ConfigOption WithPort(std::uint16_t port);
[[nodiscard]] ConfigOption WithUsername(std::string username);
[[nodiscard]] ConfigOption WithPassword(std::string password);
// Sets the database name.
[[nodiscard]] ConfigOption WithDatabase(std::string dbname);
[[nodiscard]] ConfigOption WithMaxOpenConns(std::uint16_t n);
[[nodiscard]] ConfigOption WithMaxIdleConns(std::uint16_t n);
// The lifetimes keep their own copy: once given, a lifetime is present even when zero.
[[nodiscard]] ConfigOption WithMaxOpenConnLifetime(std::chrono::nanoseconds d);
[[nodiscard]] ConfigOption WithMaxIdleConnLifetime(std::chrono::nanoseconds d);

// An empty Config with `options` applied in order; a later setting of a field wins.
[[nodiscard]] Config NewConfig(const std::vector<ConfigOption>& options);

// `config` with the defaults filled: driver "mysql", host "localhost", port 3306 (for every
// driver).
[[nodiscard]] Config WithDefaults(Config config);

// The connection string for the configured driver, written from `config` as it is (apply
// WithDefaults first). Values are placed unchanged, with no escaping:
//   "mysql":    user:password@tcp(host:port)/dbname?parseTime=true
//   "postgres": user=U password=P dbname=D host=H port=N
//   any other driver name (letter case counts): the empty string.
// It holds the password: never log it or put it into an error.
[[nodiscard]] std::string ConnectionString(const Config& config);

}  // namespace folionet::shared::db
