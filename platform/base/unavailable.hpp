#pragma once

// A shared resource that is saturated (every slot busy and too many waiting, or a wait past its
// bound). Lower layers return it; the HTTP layer answers it with 503 and Retry-After.

#include <chrono>
#include <string>

#include "platform/base/error.hpp"

namespace folionet::platform {

struct UnavailableError : ErrorDetail {
  explicit UnavailableError(std::chrono::seconds after) : retryAfter(after) {}
  std::chrono::seconds retryAfter;  // what the client is told to wait before retrying
};

[[nodiscard]] inline Error Unavailable(std::string text,
                                       std::chrono::seconds retryAfter = std::chrono::seconds(1)) {
  return Error::WithDetail(std::move(text), UnavailableError(retryAfter));
}

// True when `err` or any cause is an UnavailableError.
[[nodiscard]] inline bool IsUnavailable(const Error& err) {
  return As<UnavailableError>(err) != nullptr;
}

}  // namespace folionet::platform
