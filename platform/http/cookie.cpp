#include "platform/http/cookie.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view Trim(std::string_view s) { return platform::Trim(s, " \t"); }

}  // namespace

std::optional<std::string_view> FindCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = Trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = Trim(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::string SerializeCookie(const Cookie& c) {
  std::string out = fmt::format("{}={}", c.name, c.value);
  if (c.maxAge > 0) out += fmt::format("; max-age={}", c.maxAge);
  if (c.expires) out += "; expires=" + FormatHttpDate(*c.expires);
  if (!c.domain.empty()) out += "; domain=" + c.domain;
  out += "; path=" + (c.path.empty() ? std::string("/") : c.path);
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; secure";
  if (!c.sameSite.empty()) out += "; SameSite=" + c.sameSite;
  return out;
}

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s) {
  // Only the IMF-fixdate form that every current client sends.
  if (s.size() != 29 || s.substr(25) != " GMT") return std::nullopt;
  char day[4]{}, mon[4]{};
  int d = 0, y = 0, hh = 0, mm = 0, ss = 0;
  const std::string text(s);
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &d, mon, &y, &hh, &mm, &ss) !=
      7) {
    return std::nullopt;
  }
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(mon, kMonths[i]) == 0) month = i;
  }
  if (month < 0 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = month;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace folionet::platform::http
