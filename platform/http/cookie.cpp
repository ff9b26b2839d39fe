/*
 * Converts cookies and HTTP dates to and from header text. FindCookie scans a request header pair
 * by pair and returns a view into it, so the result lives no longer than the header's storage. In
 * the other direction SerializeCookie builds one header value, with FormatHttpDate supplying the
 * expiry text, and ExpiredCookie prepares a cookie for it. Formatting and parsing share the same
 * day and month tables, so both use the same spellings.
 */
#include "platform/http/cookie.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view Trim(std::string_view s) { return platform::Trim(s, " \t"); }

}  // namespace

std::optional<std::string_view> FindCookie(std::string_view header, std::string_view name) {
  // `header` is shortened before the pair is examined, so each `continue` still makes progress.
  // For "a=1; b=2" the first round takes "a=1" and leaves " b=2". The first match wins, and names
  // compare with exact letter case.
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = Trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = Trim(pair.substr(eq + 1));
    // The length test keeps a lone quote mark, which is both front and back, from counting as a
    // quoted value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::string SerializeCookie(const Cookie& c) {
  // Name and value go out verbatim, without quoting or escaping; Ctx::SetCookie checks the texts
  // before it calls this.
  std::string out = fmt::format("{}={}", c.name, c.value);
  if (c.maxAge > 0) out += fmt::format("; max-age={}", c.maxAge);
  if (c.expires) out += "; expires=" + FormatHttpDate(*c.expires);
  if (!c.domain.empty()) out += "; domain=" + c.domain;
  out += "; path=" + (c.path.empty() ? std::string("/") : c.path);
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; secure";
  // Lax unless told otherwise: a cookie that names no policy still gets the one browsers
  // apply, written out so that every browser reads the same.
  out += "; SameSite=" + (c.sameSite.empty() ? std::string("Lax") : c.sameSite);
  return out;
}

Cookie ExpiredCookie(std::string name, std::chrono::system_clock::time_point now) {
  Cookie c;
  c.name = std::move(name);
  c.expires = now - std::chrono::seconds(1);
  return c;
}

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view s) {
  // Only the IMF-fixdate form that every current client sends, "Sun, 06 Nov 1994 08:49:37 GMT",
  // read by position into 64-bit seconds, so any four-digit year is in range.
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  // Reads a fixed-width decimal field; -1 marks a non-digit, which the range check below rejects.
  const auto number = [&](std::size_t at, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (std::find(kDays.begin(), kDays.end(), s.substr(0, 3)) == kDays.end()) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  const int d = number(5, 2), y = number(12, 4), hh = number(17, 2), mm = number(20, 2),
            ss = number(23, 2);
  // Second 60 admits a leap second, which the sum below carries into the next minute. The day's
  // upper bound depends on month and year, so date.ok() tests it: 30 Feb fails there.
  if (d < 0 || y < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // The table index counts from 0 and chrono months from 1: "Nov" is at index 10 and becomes month
  // 11.
  const year_month_day date{year(y),
                            std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
                            day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(hh) + minutes(mm) + seconds(ss);
}

}  // namespace folionet::platform::http
