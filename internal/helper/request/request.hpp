#pragma once

// Reading typed values from a request's path.

#include <concepts>
#include <cstdint>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::internal::helper::request {

// `text` as a decimal signed 64-bit integer (an optional sign, then digits) that is not
// negative. Fails with "failed to convert: " and the parse error, or "value must be positive".
[[nodiscard]] platform::Result<std::uint64_t> ParseUint64(std::string_view text);

// The path parameter `name` of `req` (anything with Params(name), such as the HTTP layer's
// Ctx) read by ParseUint64. Zero is accepted.
template <class Request>
requires requires(const Request& r, std::string_view n) {
  { r.Params(n) } -> std::convertible_to<std::string_view>;
}
[[nodiscard]] platform::Result<std::uint64_t> ConvertToUint64(const Request& req,
                                                              std::string_view name) {
  return ParseUint64(req.Params(name));
}

}  // namespace folionet::internal::helper::request
