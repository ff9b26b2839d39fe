#include "internal/service/handler/admin/logout_page.hpp"

#include <memory>

#include "platform/http/cookie.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;

platform::Result<void> logoutPage::handler(http::Ctx& c) const {
  http::Cookie cookie = http::ExpiredCookie(configService.JWTCookie());
  cookie.httpOnly = true;  // as the sign-in cookie it replaces
  c.SetCookie(cookie);
  return c.Redirect("/admin/login");
}

http::Handler NewLogoutPageHandler(const ConfigService& configService) {
  auto page = std::make_shared<const logoutPage>(configService);
  // Nothing here waits: the answer needs no coroutine of its own.
  return [page](http::Ctx& c) { return http::Answered(page->handler(c)); };
}

}  // namespace folionet::internal::service::handler::admin
