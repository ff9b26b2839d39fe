#pragma once

// The handler type shared by the route table, the middleware and the application.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "platform/base/error.hpp"

namespace folionet::platform::http {

class Ctx;

// A handler or middleware: a coroutine that answers through its Ctx, or hands the request on
// with `co_await c.Next()`. It runs on the connection's serving thread and must never block
// it: everything that waits is awaited.
using Handler = std::function<boost::asio::awaitable<Result<void>>(Ctx&)>;

// For a handler written as a plain function that answers at once: its result as an awaitable.
// Such a handler that passes on returns `c.Next()` itself, so the pass costs no frame.
[[nodiscard]] boost::asio::awaitable<Result<void>> Answered(Result<void> r = {});

}  // namespace folionet::platform::http
