/*
 * Turns text into an id by parsing it as a signed 64-bit number and refusing negatives afterwards,
 * so "-3" gets its own message and the largest id accepted is 9223372036854775807.
 */
#include "internal/helper/request/request.hpp"

#include <charconv>
#include <string>
#include <system_error>

namespace folionet::internal::helper::request {

platform::Result<std::uint64_t> ParseUint64(std::string_view text) {
  const auto invalid = [&](std::string_view why) {
    return platform::Fail(platform::Wrap(
        "failed to convert",
        platform::Error("parsing \"" + std::string(text) + "\": " + std::string(why))));
  };
  // from_chars takes a leading minus but no plus, and the plus takes no minus after it.
  const bool plus = text.starts_with('+');
  const std::string_view digits = plus ? text.substr(1) : text;
  if (digits.empty() || (plus && digits.starts_with('-'))) return invalid("invalid syntax");
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This check must precede the range check: from_chars passes over all the digits even on
  // overflow, so twenty nines followed by "x" are invalid syntax, and the same digits alone are
  // out of range.
  if (end != digits.data() + digits.size()) return invalid("invalid syntax");
  if (ec == std::errc::result_out_of_range) return invalid("value out of range");
  if (ec != std::errc()) return invalid("invalid syntax");
  if (value < 0) return platform::Fail("value must be positive");
  return static_cast<std::uint64_t>(value);
}

}  // namespace folionet::internal::helper::request
