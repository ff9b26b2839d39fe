#include "internal/web/web.hpp"

namespace folionet::internal::web {

namespace http = platform::http;

http::middleware::JWTConfig getJWTConfig(const ServiceProvider& sp) {
  http::middleware::JWTConfig cfg;
  cfg.signingKey = sp.ConfigService().JWTSecretKey();
  cfg.tokenLookup = "cookie:" + sp.ConfigService().JWTCookie();
  // The verified token goes under the middleware's default name, "user", where the
  // authentication service's GetClaims reads it.
  // Exactly this path: "/admin/login/" and "/ADMIN/LOGIN" reach the same page but are checked.
  cfg.filter = [](const http::Ctx& c) { return c.Path() == "/admin/login"; };
  // The reason is neither logged nor shown.
  cfg.errorHandler = [](http::Ctx& c, const platform::Error&) {
    return http::Answered(c.Redirect("/admin/login"));
  };
  return cfg;
}

http::middleware::TokenCheckConfig getSessionCheckConfig(const ServiceProvider& sp) {
  http::middleware::JWTConfig guard = getJWTConfig(sp);
  http::middleware::TokenCheckConfig cfg;
  cfg.contextKey = guard.contextKey;
  cfg.filter = std::move(guard.filter);
  cfg.errorHandler = std::move(guard.errorHandler);
  // The provider outlives the route table.
  web::SessionService& sessions = sp.SessionService();
  cfg.accept = [&sessions](const platform::jwt::Token& token) { return sessions.Accepts(token); };
  return cfg;
}

}  // namespace folionet::internal::web
