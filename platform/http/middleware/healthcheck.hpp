#pragma once

// Health checks: GET "/livez" and GET "/readyz" (a trailing "/" allowed, letter case exact)
// answer 200 "OK"; every other request passes on.

#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

[[nodiscard]] Handler NewHealthCheck();

}  // namespace folionet::platform::http::middleware
