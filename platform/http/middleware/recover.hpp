#pragma once

// Recovery: turns an exception escaping a later handler into an error returned to the chain,
// so it reaches the error handler like any other. Nothing is printed.

#include <exception>
#include <utility>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

// An exception that carries an error value; the recovery returns `err` itself.
struct PanicError : std::exception {
  explicit PanicError(Error e) : err(std::move(e)) {}
  [[nodiscard]] const char* what() const noexcept override { return err.Text().c_str(); }
  Error err;
};

// Runs Next() under a guard: a PanicError yields its error, any other std::exception an error
// with its what() text, a thrown string its text, and anything else "unknown panic".
[[nodiscard]] Handler NewRecover();

}  // namespace folionet::platform::http::middleware
