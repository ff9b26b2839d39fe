#pragma once

// Cookies: reading the request's Cookie header and writing Set-Cookie lines.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace folionet::platform::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  int maxAge = 0;  // > 0: Max-Age in seconds; 0: not sent
  bool secure = false;
  bool httpOnly = false;
  std::string sameSite;  // "Lax", "Strict" or "None"; empty is written as "Lax"
};

// The value of cookie `name` in a Cookie header, or nullopt.
[[nodiscard]] std::optional<std::string_view> FindCookie(std::string_view header,
                                                         std::string_view name);

// The Set-Cookie header value for `c`: name=value, then max-age, expires and domain when set,
// path ("/" when empty), HttpOnly and secure when set, and SameSite ("Lax" when empty).
[[nodiscard]] std::string SerializeCookie(const Cookie& c);

// A cookie named `name` with an empty value that expired a second before `now`: setting it
// makes the browser drop its cookie of that name and path.
[[nodiscard]] Cookie ExpiredCookie(
    std::string name, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// An HTTP-date ("Tue, 15 Nov 1994 08:12:31 GMT") and back. Parsing takes any year from 0000
// to 9999 (in seconds, which do not overflow there); nullopt when unreadable.
[[nodiscard]] std::string FormatHttpDate(std::chrono::system_clock::time_point t);
[[nodiscard]] std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view s);

}  // namespace folionet::platform::http
