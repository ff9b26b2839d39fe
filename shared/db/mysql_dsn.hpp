#pragma once

// Our reading of the MySQL connection string "user:password@tcp(host:port)/dbname?params".
// It is unambiguous for any password and for user names without ":": the last "@tcp(" ends
// the credentials and the first ":" in them ends the user name, so "@", ":", "/" and "?" may
// stand in a password. The host is what lies between "tcp(" and the last ":" before ")/"
// (an IPv6 address may be written in brackets), the database name runs to the last "?".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::shared::db {

struct MySQLDSN {
  std::string user;
  std::string password;
  std::string host;
  std::uint16_t port = 3306;
  std::string dbname;
  // Date-time columns arrive as time points (else as text).
  bool parseTime = false;
};

// Errors name the part that is wrong, never the string itself (it holds the password).
[[nodiscard]] platform::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn);

}  // namespace folionet::shared::db
