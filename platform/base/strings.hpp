#pragma once

// Small ASCII text helpers shared by the protocol code (headers, paths, settings).

#include <algorithm>
#include <string>
#include <string_view>

namespace folionet::platform {

// Blanks as most text protocols mean them.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

[[nodiscard]] inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

[[nodiscard]] inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// `s` without leading and trailing characters from `blanks`.
[[nodiscard]] inline std::string_view Trim(std::string_view s,
                                           std::string_view blanks = kWhitespace) {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace folionet::platform
