#include "platform/http/middleware/healthcheck.hpp"

#include <string_view>

namespace folionet::platform::http::middleware {

Handler NewHealthCheck() {
  return [](Ctx& c) -> Result<void> {
    if (c.Method() == "GET") {
      std::string_view path = c.Path();
      while (path.ends_with('/')) path.remove_suffix(1);
      // Both probes always succeed: the process answering is the whole check.
      if (path == "/livez" || path == "/readyz") {
        c.Status(200);
        return c.SendString("OK");
      }
    }
    return c.Next();
  };
}

}  // namespace folionet::platform::http::middleware
