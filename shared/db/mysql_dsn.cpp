/*
 * Cuts a connection string into its fields, working on views of the caller's text until a piece is
 * copied into the result. The address marker is found first, then the text on either side of it is
 * split, and the parameters are applied last to the same struct. The first bad part ends the parse
 * with an error, so a partly filled struct is not returned.
 */
#include "shared/db/mysql_dsn.hpp"

#include <charconv>

#include <fmt/format.h>

namespace folionet::shared::db {

using platform::Fail;

namespace {

constexpr std::string_view kAddressStart = "@tcp(";

// Empty pairs are skipped, so a trailing or doubled "&" does no harm, and a repeated key takes its
// last value. A bare "parseTime" has an empty value and is refused.
platform::Result<void> applyParams(std::string_view params, MySQLDSN& out) {
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    const std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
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

}  // namespace

platform::Result<MySQLDSN> ParseMySQLDSN(std::string_view dsn) {
  MySQLDSN out;
  const std::size_t at = dsn.rfind(kAddressStart);
  if (at == std::string_view::npos) return Fail("invalid DSN: missing \"@tcp(\"");
  const std::string_view credentials = dsn.substr(0, at);
  const std::size_t colon = credentials.find(':');
  out.user = std::string(credentials.substr(0, colon));
  if (colon != std::string_view::npos) out.password = std::string(credentials.substr(colon + 1));

  std::string_view rest = dsn.substr(at + kAddressStart.size());
  const std::size_t close = rest.find(")/");
  if (close == std::string_view::npos) return Fail("invalid DSN: missing \")/\" after the address");
  std::string_view address = rest.substr(0, close);
  rest = rest.substr(close + 2);

  const std::size_t portSep = address.rfind(':');
  if (portSep == std::string_view::npos) return Fail("invalid DSN: missing port in the address");
  const std::string_view portText = address.substr(portSep + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Conversion stops at the first non-digit, so the end check is what refuses "3306x". 70000 fits
  // an unsigned and is caught only by the range test, which must come before the narrowing cast.
  if (ec != std::errc{} || end != portText.data() + portText.size() || port == 0 || port > 65535) {
    return Fail("invalid DSN: the port is not a number from 1 to 65535");
  }
  out.port = static_cast<std::uint16_t>(port);
  std::string_view host = address.substr(0, portSep);
  // For "[::1]:3306" the last colon leaves "[::1]" here, which becomes "::1". "[]" becomes empty
  // and fails the next check.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return Fail("invalid DSN: empty host");
  out.host = std::string(host);

  const std::size_t q = rest.rfind('?');
  out.dbname = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) {
    auto r = applyParams(rest.substr(q + 1), out);
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace folionet::shared::db
