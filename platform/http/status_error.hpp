#pragma once

// Errors that carry an HTTP status. Handlers return them (or wrap them) and the
// application's error handler turns the status into the answer.

#include <string>

#include "platform/base/error.hpp"

namespace folionet::platform::http {

struct StatusError : ErrorDetail {
  explicit StatusError(int c) : code(c) {}
  int code;
};

// An error answered with `code`; `message` is its text.
[[nodiscard]] Error NewError(int code, std::string message);
// An error answered with `code` and the standard reason phrase as its text.
[[nodiscard]] Error NewError(int code);

// The status an error should be answered with: the first StatusError in the chain, 503 for a
// saturated resource (platform::Unavailable), else 500.
[[nodiscard]] int StatusOf(const Error& err);

// The standard reason phrase ("Not Found"), or "" for an unknown code.
[[nodiscard]] const char* ReasonPhrase(int code);

}  // namespace folionet::platform::http
