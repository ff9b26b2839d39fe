/*
 * Splits a connection string at its separators into credentials, address, database name and
 * parameters, and stops with an error at the first part that is malformed. The address goes to
 * ParseHostList unless it is a single bracketed host, which is unwrapped in place. ParseHostList
 * also works alone on a bare host text, and both entry points check ports through parsePort.
 */
#include "shared/db/mysql_dsn.hpp"

#include <charconv>

#include <fmt/format.h>

namespace folionet::shared::db {

using platform::Fail;

namespace {

constexpr std::string_view kAddressStart = "@tcp(";

// Works from left to right, so a repeated key ends with its last value. Empty pairs, as left by a
// doubled or trailing "&", are skipped, while an unknown key is an error.
platform::Result<void> applyParams(std::string_view params, MySQLDSN& out) {
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    const std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Without a "=", eq is npos and the whole pair becomes the key; a bare "parseTime" thus has an
    // empty value and is refused below.
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key == "parseTime") {
      if (value == "true") {
        out.parseTime = true;
      } else if (value == "false") {
        out.parseTime = false;
      } else {
        return Fail("invalid DSN: parseTime must be true or false");
      }
    } else {
      return Fail(fmt::format("invalid DSN: unknown parameter \"{}\"", key));
    }
  }
  return {};
}

platform::Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so the check of end refuses "3306x".
  // 70000 fits in unsigned and falls to the range check; a number too big for unsigned sets ec.
  if (ec != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) {
    return Fail("invalid DSN: the port is not a number from 1 to 65535");
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

platform::Result<std::vector<Endpoint>> ParseHostList(std::string_view text, std::uint16_t port) {
  std::vector<Endpoint> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    Endpoint e{std::string(), port};
    if (entry.starts_with('[')) {
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) {
        return Fail(fmt::format("invalid DSN: host \"{}\" lacks its \"]\"", entry));
      }
      const std::string_view rest = entry.substr(close + 1);
      if (!rest.empty()) {
        if (!rest.starts_with(':')) {
          return Fail(fmt::format("invalid DSN: host \"{}\": want [address]:port", entry));
        }
        auto p = parsePort(rest.substr(1));
        if (!p) return Fail(fmt::format("{} in host \"{}\"", p.error().Text(), entry));
        e.port = *p;
      }
      // The brackets come off last, because the messages above quote the entry as it was written.
      entry = entry.substr(1, close - 1);
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos &&
               entry.find(':', colon + 1) == std::string_view::npos) {
      // Exactly one colon separates a port: "db1:3307" gives host "db1" and port 3307, while
      // "fe80::1" has more and stays whole.
      auto p = parsePort(entry.substr(colon + 1));
      if (!p) return Fail(fmt::format("{} in host \"{}\"", p.error().Text(), entry));
      e.port = *p;
      entry = entry.substr(0, colon);
    }
    // Catches what is left empty by "a,,b", a trailing comma, "[]" or ":3307".
    if (entry.empty()) return Fail("invalid DSN: empty host");
    e.host = std::string(entry);
    out.push_back(std::move(e));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return out;
}

platform::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn) {
  MySQLDSN out;
  const std::size_t at = dsn.rfind(kAddressStart);
  if (at == std::string_view::npos) return Fail("invalid DSN: missing \"@tcp(\"");
  const std::string_view credentials = dsn.substr(0, at);
  const std::size_t colon = credentials.find(':');
  // Without a colon, npos makes the whole text the user name and the password stays empty.
  out.user = std::string(credentials.substr(0, colon));
  if (colon != std::string_view::npos) out.password = std::string(credentials.substr(colon + 1));

  std::string_view rest = dsn.substr(at + kAddressStart.size());
  const std::size_t close = rest.find(")/");
  if (close == std::string_view::npos) return Fail("invalid DSN: missing \")/\" after the address");
  std::string_view address = rest.substr(0, close);
  rest = rest.substr(close + 2);

  const std::size_t portSep = address.rfind(':');
  if (portSep == std::string_view::npos) return Fail("invalid DSN: missing port in the address");
  auto port = parsePort(address.substr(portSep + 1));
  if (!port) return std::unexpected(port.error());
  out.port = *port;
  std::string_view host = address.substr(0, portSep);
  // Cutting at the last colon has turned "[::1]:3306" into "[::1]". The comma test keeps a list
  // such as "[::1],[::2]", which also begins and ends with brackets, out of this branch.
  if (host.find(',') == std::string_view::npos && host.size() >= 2 && host.front() == '[' &&
      host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.empty()) return Fail("invalid DSN: empty host");
    out.host = std::string(host);
    out.hosts = {Endpoint{out.host, out.port}};
  } else {
    // For "db1:3307,db2:3306" the last port was cut off above as the string's own, so db1 keeps
    // 3307 and db2 takes 3306.
    auto hosts = ParseHostList(host, out.port);
    if (!hosts) return std::unexpected(hosts.error());
    out.hosts = std::move(*hosts);
    if (out.hosts.size() == 1) {
      out.host = out.hosts[0].host;
      out.port = out.hosts[0].port;
    } else {
      out.host = std::string(host);
    }
  }

  const std::size_t q = rest.rfind('?');
  out.dbname = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) {
    auto r = applyParams(rest.substr(q + 1), out);
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace folionet::shared::db
