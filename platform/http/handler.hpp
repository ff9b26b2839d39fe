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

}  // namespace folionet::platform::http
