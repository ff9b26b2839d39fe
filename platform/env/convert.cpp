#include "platform/env/convert.hpp"

#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace folionet::platform::env {
namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of `c` as a digit of `base`, or nullopt.
std::optional<unsigned> DigitValue(char c, unsigned base) {
  unsigned v = 0;
  if (c >= '0' && c <= '9') {
    v = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    v = static_cast<unsigned>(c - 'a') + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = static_cast<unsigned>(c - 'A') + 10;
  } else {
    return std::nullopt;
  }
  if (v >= base) return std::nullopt;
  return v;
}

// An unsigned integer up to `kMax`, in the syntax of ParseUint16.
Result<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t kMax) {
  if (text.empty()) return Fail(std::string(kInvalidSyntax));

  unsigned base = 10;
  // A prefix lets an underscore follow it directly, as if it were a digit.
  bool prefixed = false;
  std::string_view digits = text;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        digits.remove_prefix(2);
        prefixed = true;
        break;
      case 'o':
      case 'O':
        base = 8;
        digits.remove_prefix(2);
        prefixed = true;
        break;
      case 'b':
      case 'B':
        base = 2;
        digits.remove_prefix(2);
        prefixed = true;
        break;
      default:
        base = 8;
        digits.remove_prefix(1);
        prefixed = true;
        break;
    }
  }

  std::uint64_t value = 0;
  bool overflow = false;
  bool anyDigit = false;
  bool lastWasDigit = prefixed;  // what an underscore needs in front of it
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '_') {
      if (!lastWasDigit) return Fail(std::string(kInvalidSyntax));
      lastWasDigit = false;
      continue;
    }
    const auto d = DigitValue(c, base);
    if (!d) return Fail(std::string(kInvalidSyntax));
    anyDigit = true;
    lastWasDigit = true;
    if (!overflow) {
      if (value > (kMax - *d) / base) {
        overflow = true;
      } else {
        value = value * base + *d;
      }
    }
  }
  // "0x", "0x_" and "1_" are incomplete; "0_" too, since its "0" served as the prefix.
  if (!anyDigit || !lastWasDigit) return Fail(std::string(kInvalidSyntax));
  if (overflow) return Fail(std::string(kOutOfRange));
  return value;
}

}  // namespace

Result<std::uint16_t> ParseUint16(std::string_view text) {
  auto v = parseUnsigned(text, std::numeric_limits<std::uint16_t>::max());
  if (!v) return Fail(v.error());
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint64_t> ParseUint64(std::string_view text) {
  return parseUnsigned(text, std::numeric_limits<std::uint64_t>::max());
}

Result<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  for (auto f : kFalse) {
    if (text == f) return false;
  }
  return Fail(std::string(kInvalidSyntax));
}

namespace {

__extension__ typedef unsigned __int128 Uint128;

// Nanoseconds per unit, or 0 for an unknown unit.
std::uint64_t UnitNanoseconds(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> kUnits = {{
      {"ns", 1},
      {"us", 1'000},
      {"\u00b5s", 1'000},  // micro sign
      {"\u03bcs", 1'000},  // Greek small letter mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60ull * 1'000'000'000},
      {"h", 3600ull * 1'000'000'000},
  }};
  for (const auto& [name, ns] : kUnits) {
    if (unit == name) return ns;
  }
  return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(std::string(kInvalidSyntax));

  // Magnitudes are summed exactly; a negative total may reach one more than a positive one.
  const Uint128 limit = negative ? (Uint128{1} << 63) : ((Uint128{1} << 63) - 1);
  Uint128 total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDecimalDigit(s[0]))) return Fail(std::string(kInvalidSyntax));

    // Integer part; once past the limit its exact value no longer matters.
    Uint128 whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDecimalDigit(s[i]); ++i) {
      if (whole <= limit) whole = whole * 10 + static_cast<unsigned>(s[i] - '0');
    }
    const bool hadWhole = i > 0;
    s.remove_prefix(i);

    // Fraction: 18 digits resolve far below a nanosecond even for hours; later ones are dropped.
    Uint128 frac = 0;
    Uint128 scale = 1;
    bool hadFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      i = 0;
      for (; i < s.size() && IsDecimalDigit(s[i]); ++i) {
        if (scale < Uint128{1'000'000'000'000'000'000ull}) {
          frac = frac * 10 + static_cast<unsigned>(s[i] - '0');
          scale *= 10;
        }
      }
      hadFrac = i > 0;
      s.remove_prefix(i);
    }
    if (!hadWhole && !hadFrac) return Fail(std::string(kInvalidSyntax));  // "." or ".s"

    i = 0;
    while (i < s.size() && s[i] != '.' && !IsDecimalDigit(s[i])) ++i;
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    if (unitName.empty()) return Fail(std::string("missing unit in duration"));
    const std::uint64_t unit = UnitNanoseconds(unitName);
    if (unit == 0) return Fail(fmt::format("unknown unit {:?} in duration", unitName));

    if (whole > limit) return Fail(std::string(kOutOfRange));
    total += whole * unit + frac * unit / scale;
    if (total > limit) return Fail(std::string(kOutOfRange));
  }

  const auto magnitude = static_cast<std::uint64_t>(total);
  if (negative) {
    // -2^63 has no positive counterpart, so negate in unsigned arithmetic.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(~magnitude + 1));
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(magnitude));
}

}  // namespace folionet::platform::env
