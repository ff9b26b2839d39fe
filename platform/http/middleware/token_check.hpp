#pragma once

// A second look, after the JWT guard (jwt.hpp), at the token it verified: for what a signature
// cannot tell, such as a token the server has since revoked. A request passes only when
// `accept` holds for the platform::jwt::Token stored under `contextKey`. A request for which
// `filter` holds passes unchecked. Every other one, a request without a stored token included,
// goes to `errorHandler` (none: 401 "Unauthorized"), and the route is not run. Without
// `accept` every token is refused.

#include <functional>
#include <string>

#include "platform/http/app.hpp"
#include "platform/http/ctx.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::platform::http::middleware {

struct TokenCheckConfig {
  std::string contextKey = "user";
  std::function<bool(const Ctx&)> filter;  // none: every request is checked
  std::function<bool(const jwt::Token&)> accept;
  ErrorHandler errorHandler;
};

[[nodiscard]] Handler NewTokenCheck(TokenCheckConfig config);

}  // namespace folionet::platform::http::middleware
