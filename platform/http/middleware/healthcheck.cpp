#include "platform/http/middleware/healthcheck.hpp"

#include <string_view>

namespace folionet::platform::http::middleware {

namespace {

// Not a coroutine: every other request passes on without a frame of its own.
boost::asio::awaitable<Result<void>> HealthCheck(Ctx& c) {
  if (c.Method() == "GET") {
    std::string_view path = c.Path();
    while (path.ends_with('/')) path.remove_suffix(1);
    // Both probes always succeed: the process answering is the whole check.
    if (path == "/livez" || path == "/readyz") {
      c.Status(200);
      return Answered(c.SendString("OK"));
    }
  }
  return c.Next();
}

}  // namespace

Handler NewHealthCheck() { return HealthCheck; }

}  // namespace folionet::platform::http::middleware
