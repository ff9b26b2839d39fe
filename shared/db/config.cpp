/*
 * Builds a database Config from a list of option functions, fills its gaps and writes it out as a
 * connection string. Each With function returns a closure that owns its argument and sets one
 * field when NewConfig calls it. Fields left unset stay empty or zero, which is how WithDefaults
 * tells what to fill, so it belongs between NewConfig and ConnectionString.
 */
#include "shared/db/config.hpp"

#include <fmt/format.h>

namespace folionet::shared::db {

// The closure copies its captured string instead of moving it out, so one option can be applied to
// several Configs.
ConfigOption WithDriver(std::string driver) {
  return [driver = std::move(driver)](Config& c) { c.driver = driver; };
}
ConfigOption WithHost(std::string host) {
  return [host = std::move(host)](Config& c) { c.host = host; };
}
ConfigOption WithPort(std::uint16_t port) {
  return [port](Config& c) { c.port = port; };
}
ConfigOption WithUsername(std::string username) {
  return [username = std::move(username)](Config& c) { c.username = username; };
}
ConfigOption WithPassword(std::string password) {
  return [password = std::move(password)](Config& c) { c.password = password; };
}
ConfigOption WithDatabase(std::string dbname) {
  return [dbname = std::move(dbname)](Config& c) { c.dbname = dbname; };
}
ConfigOption WithMaxOpenConns(std::uint16_t n) {
  return [n](Config& c) { c.maxOpenConns = n; };
}
ConfigOption WithMaxIdleConns(std::uint16_t n) {
  return [n](Config& c) { c.maxIdleConns = n; };
}
ConfigOption WithMaxOpenConnLifetime(std::chrono::nanoseconds d) {
  return [d](Config& c) { c.maxOpenConnLifetime = d; };
}
ConfigOption WithMaxIdleConnLifetime(std::chrono::nanoseconds d) {
  return [d](Config& c) { c.maxIdleConnLifetime = d; };
}

Config NewConfig(const std::vector<ConfigOption>& options) {
  Config config;
  for (const auto& option : options) {
    // An empty std::function is skipped, since calling one would throw std::bad_function_call.
    if (option) option(config);
  }
  return config;
}

Config WithDefaults(Config config) {
  if (config.driver.empty()) config.driver = "mysql";
  if (config.host.empty()) config.host = "localhost";
  // Port 0 counts as not set, so an explicit WithPort(0) also becomes 3306.
  if (config.port == 0) config.port = 3306;
  return config;
}

std::string ConnectionString(const Config& c) {
  if (c.Driver() == "mysql") {
    return fmt::format("{}:{}@tcp({}:{})/{}?parseTime=true", c.Username(), c.Password(), c.Host(),
                       c.Port(), c.DBName());
  }
  if (c.Driver() == "postgres") {
    return fmt::format("user={} password={} dbname={} host={} port={}", c.Username(),
                       c.Password(), c.DBName(), c.Host(), c.Port());
  }
  return {};
}

}  // namespace folionet::shared::db
