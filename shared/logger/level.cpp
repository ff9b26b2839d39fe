/*
 * Converts levels to and from text through one table of the four names. ParseLevel splits the text
 * at its first sign, looks up the name and adds the offset; LevelText picks a base name and writes
 * the signed difference from it. What LevelText writes, ParseLevel reads back as the same level.
 */
#include "shared/logger/level.hpp"

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace folionet::shared::logger {
namespace {

// Ascending order matters: LevelText starts from the first entry and keeps the last one that isn't
// above the value. Capitals matter too, as EqualsIgnoreCase folds only its first argument.
constexpr std::array<std::pair<std::string_view, Level>, 4> kNames = {{
    {"DEBUG", Level::kDebug},
    {"INFO", Level::kInfo},
    {"WARN", Level::kWarn},
    {"ERROR", Level::kError},
}};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view text) {
  const std::size_t signAt = text.find_first_of("+-");
  const std::string_view name = text.substr(0, signAt);
  std::optional<Level> base;
  for (const auto& [n, level] : kNames) {
    if (EqualsIgnoreCase(name, n)) base = level;
  }
  if (!base) return std::nullopt;
  if (signAt == std::string_view::npos) return base;

  // from_chars takes no leading '+', so read the digits and apply the sign ourselves.
  const std::string_view digits = text.substr(signAt + 1);
  // from_chars would accept a minus here, so without this test `WARN+-1` would be read as 3.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // Wider than int, so that `ERROR+2147483647` gives 2147483655 and is caught by the range check
  // below.
  std::int64_t offset = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (text[signAt] == '-') offset = -offset;
  const std::int64_t value = static_cast<std::int64_t>(*base) + offset;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<Level>(value);
}

std::string LevelText(Level level) {
  const int value = static_cast<int>(level);
  // The named level at or below `value`; DEBUG also serves everything beneath it.
  auto [name, base] = kNames.front();
  for (const auto& [n, l] : kNames) {
    if (value >= static_cast<int>(l)) {
      name = n;
      base = l;
    }
  }
  const int offset = value - static_cast<int>(base);
  if (offset == 0) return std::string(name);
  return fmt::format("{}{:+d}", name, offset);
}

}  // namespace folionet::shared::logger
