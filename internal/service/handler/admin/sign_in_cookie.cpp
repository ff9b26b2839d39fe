/*
 * Makes the cookie that signs a user in and the one that signs them out; both read the name and
 * the Secure flag from the config service, so the second lands on the first.
 */
#include "internal/service/handler/admin/sign_in_cookie.hpp"

#include <chrono>
#include <utility>

#include "internal/helper/errors/errors.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

Result<http::Cookie> SignInCookie(const ConfigService& configService,
                                  const AuthService& authService, const model::User& user) {
  auto token = authService.GenerateToken(user);
  if (!token) return Fail(helper::errors::Wrap(token.error(), "can't generate token"));
  http::Cookie cookie;
  cookie.name = configService.JWTCookie();
  cookie.value = std::move(*token);
  // Counted from now, after the token is made; the cast turns the configured lifetime into the
  // clock's own ticks and drops any finer remainder.
  cookie.expires =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(configService.JWTLifeTime());
  cookie.httpOnly = true;
  cookie.secure = configService.JWTCookieSecure();
  return cookie;
}

http::Cookie SignOutCookie(const ConfigService& configService) {
  http::Cookie cookie = http::ExpiredCookie(configService.JWTCookie());
  cookie.httpOnly = true;
  cookie.secure = configService.JWTCookieSecure();
  return cookie;
}

}  // namespace folionet::internal::service::handler::admin
