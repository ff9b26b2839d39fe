#pragma once

// Our reading of the MySQL connection string "user:password@tcp(host:port)/dbname?params".
// It is unambiguous for any password and for user names without ":": the last "@tcp(" ends
// the credentials and the first ":" in them ends the user name, so "@", ":", "/" and "?" may
// stand in a password. The host is what lies between "tcp(" and the last ":" before ")/"
// (an IPv6 address may be written in brackets), the database name runs to the last "?".
// The host may be a list of hosts separated by commas, each "host" or "host:port" ("[v6]" or
// "[v6]:port" for an IPv6 address with a port); an entry without a port takes the string's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::shared::db {

// One server of the list.
struct Endpoint {
  std::string host;
  std::uint16_t port = 3306;
  bool operator==(const Endpoint&) const = default;
};

struct MySQLDSN {
  std::string user;
  std::string password;
  // With one host, that host and its port; with a list, the text as written and the port
  // the entries without one take.
  std::string host;
  std::uint16_t port = 3306;
  std::string dbname;
  // Date-time columns arrive as time points (else as text).
  bool parseTime = false;
  // Every server of the host list in order (one entry for a single host).
  std::vector<Endpoint> hosts = {};
};

// Errors name the part that is wrong, never the string itself (it holds the password).
[[nodiscard]] platform::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn);

// The servers of a host text: entries separated by commas, each "host", "host:port",
// "[v6]" or "[v6]:port" (an entry with several colons and no brackets is an IPv6 address);
// `port` for an entry without one. Fails on an empty entry or a port that is not 1-65535.
[[nodiscard]] platform::Result<std::vector<Endpoint>> ParseHostList(std::string_view text,
                                                                    std::uint16_t port);

}  // namespace folionet::shared::db
