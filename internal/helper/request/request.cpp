#include "internal/helper/request/request.hpp"

#include <charconv>
#include <string>
#include <system_error>

namespace folionet::internal::helper::request {

platform::Result<std::uint64_t> ParseUint64(std::string_view text) {
  // from_chars takes a leading minus but no plus.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool whole = end == digits.data() + digits.size() && !digits.empty() &&
                     !(text.starts_with('+') && digits.starts_with('-'));
  if (ec == std::errc::result_out_of_range && whole) {
    return platform::Fail(platform::Wrap(
        "failed to convert",
        platform::Error("parsing \"" + std::string(text) + "\": value out of range")));
  }
  if (ec != std::errc() || !whole) {
    return platform::Fail(
        platform::Wrap("failed to convert",
                       platform::Error("parsing \"" + std::string(text) + "\": invalid syntax")));
  }
  if (value < 0) return platform::Fail("value must be positive");
  return static_cast<std::uint64_t>(value);
}

}  // namespace folionet::internal::helper::request
