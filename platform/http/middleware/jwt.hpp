#pragma once

// A guard that lets a request pass only with a valid HS256 token (platform/jwt). The token is
// read from `tokenLookup`: "cookie:NAME", or "header:NAME" holding "Bearer <token>". The
// verified token (a platform::jwt::Token) is stored in the request's locals under `contextKey`
// for the handlers behind the guard. A request for which `filter` holds passes unchecked.
// Every other failure, whatever its reason, goes to `errorHandler`; the route is not run.
// Settings the guard cannot keep (another method, an unknown source, an empty key) make a
// guard that refuses every request.

#include <functional>
#include <string>

#include "platform/http/app.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct JWTConfig {
  std::string signingKey;
  std::string signingMethod = "HS256";
  std::string tokenLookup = "header:Authorization";
  std::string contextKey = "user";
  std::function<bool(const Ctx&)> filter;  // none: every request is checked
  // None: 401 "Unauthorized".
  ErrorHandler errorHandler;
};

[[nodiscard]] Handler NewJWT(JWTConfig config);

}  // namespace folionet::platform::http::middleware
