#pragma once

// The HTTP application of the blog: its settings, and everything that answers requests,
// registered in a fixed order (static files, metrics, common middleware, then the routes).

#include <memory>
#include <string>
#include <string_view>

#include "internal/web/ports/service_provider.hpp"
#include "internal/web/views.hpp"
#include "platform/base/error.hpp"
#include "platform/http/app.hpp"
#include "platform/http/middleware/cors.hpp"
#include "platform/http/middleware/jwt.hpp"
#include "platform/http/middleware/limiter.hpp"
#include "platform/http/middleware/monitor.hpp"
#include "platform/http/middleware/same_origin.hpp"
#include "platform/http/middleware/token_check.hpp"

namespace folionet::internal::web {

// Builds the application; fails only on settings that cannot work (an invalid CORS origin or
// TRUSTED_PROXIES entry, an access log file that cannot be opened).
[[nodiscard]] platform::Result<std::unique_ptr<platform::http::App>> Init(
    const ServiceProvider& sp);

// The application settings: name, no banner, views (loaded here) and the error handler.
[[nodiscard]] platform::http::Config getConfig(const ServiceProvider& sp);
// Renders "error" inside "_layout" in the request's language with the not-found texts (code
// 404) or the internal-error texts (code 500), sent with the error's own status; a failure
// to render is logged as "render error template: ..." and leaves an empty body.
[[nodiscard]] platform::http::ErrorHandler getErrorHandler();
[[nodiscard]] platform::http::middleware::CORSConfig getCORSConfig(const ServiceProvider& sp);
[[nodiscard]] platform::http::middleware::MonitorConfig getMetricsConfig();
// The access guard of "/admin" (made with middleware::NewJWT): the token from the cookie
// JWT_COOKIE, signed with JWT_SECRET_KEY (an empty key lets no token through); "/admin/login"
// exactly passes unchecked; every failure is a 302 to "/admin/login" with an empty body.
[[nodiscard]] platform::http::middleware::JWTConfig getJWTConfig(const ServiceProvider& sp);
// The cross-origin check of "/admin" (made with middleware::NewSameOrigin): the request's own
// origin is RequestOrigin of SITE_URL and its Host; "/admin/logout" is checked for every
// method; a refusal is the page "admin/cross_origin" with status 403.
[[nodiscard]] platform::http::middleware::SameOriginConfig getSameOriginConfig(
    const ServiceProvider& sp);
// "scheme://" and `host`: "https" when `siteURL` (the site's address, SiteBaseURL) is an https
// address whose authority is `host` (ignoring case), else "http".
[[nodiscard]] std::string RequestOrigin(std::string_view siteURL, std::string_view host);
// The check after the guard (made with middleware::NewTokenCheck): the tokens of signed-out
// sessions and those issued before their user's password change are refused exactly as the
// guard refuses, and "/admin/login" passes as it does.
[[nodiscard]] platform::http::middleware::TokenCheckConfig getSessionCheckConfig(
    const ServiceProvider& sp);

// The access log ACCESS_LOG names: none for "off" or empty, standard output for "stdout",
// else a file of its own; records it had to drop are reported at WARN.
[[nodiscard]] platform::Result<std::shared_ptr<platform::http::AccessLog>> openAccessLog(
    const ServiceProvider& sp);

void initStatic(platform::http::App& app, const ServiceProvider& sp);
// "/metrics" behind basic authentication, with the application's families (writeMetrics) in
// its text format.
void initMetrics(platform::http::App& app, const ServiceProvider& sp);
// The application's families, named folionet_*: requests by status class and their latency
// (from `app`), the page cache, the database pool, log mail and the access log.
void writeMetrics(platform::metrics::Exposition& e, const platform::http::App& app,
                  const ServiceProvider& sp);
[[nodiscard]] platform::Result<void> initMiddleware(platform::http::App& app,
                                                    const ServiceProvider& sp);
void initPublicHandlers(platform::http::App& app, const ServiceProvider& sp);
// The login limiter's settings: LOGIN_RATE_LIMITER_MAX_REQUESTS per
// LOGIN_RATE_LIMITER_EXPIRATION and client address. A request marked "Sec-Fetch-Site:
// cross-site" or "same-site" is not counted: GET, HEAD and OPTIONS pass, others get 403.
[[nodiscard]] platform::http::middleware::LimiterConfig getLoginLimiterConfig(
    const ServiceProvider& sp);
// The change-password page's limiter: the same maximum and window, per signed-in user (the
// token's "name" claim); only POSTs count.
[[nodiscard]] platform::http::middleware::LimiterConfig getChangePasswordLimiterConfig(
    const ServiceProvider& sp);
// The "/admin" route table behind the admin's headers, the cross-origin check, the access
// guard and the session check.
void initAdminHandlers(platform::http::App& app, const ServiceProvider& sp);
// The media library's routes in the "/admin" group, when there is a library (MEDIA_PATH):
// the library page, its JSON list, the upload (bodies of MEDIA_MAX_BYTES, for a head with a
// valid sign-in token) and the deletion.
void initMediaHandlers(platform::http::Group& group, const ServiceProvider& sp);

}  // namespace folionet::internal::web
