#pragma once

// Headers that keep answers out of shared caches, other sites' frames and other sites'
// Referer: set on every answer of the paths the middleware runs for, whatever answers them
// (a later middleware's redirect or refusal, the route, the error handler), since they are
// set with Ctx::SetKept before the request is handed on. A handler may still set its own.
// An empty value leaves that header out.

#include <string>

#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct SecureHeadersConfig {
  std::string cacheControl = "no-store";
  std::string frameOptions = "DENY";
  std::string contentSecurityPolicy = "frame-ancestors 'none'";
  std::string referrerPolicy = "same-origin";
};

[[nodiscard]] Handler NewSecureHeaders(SecureHeadersConfig config = {});

}  // namespace folionet::platform::http::middleware
