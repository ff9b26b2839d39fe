#include "internal/service/handler/admin/logout_page.hpp"

#include <memory>

#include "internal/service/handler/admin/sign_in_cookie.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;

platform::Result<void> logoutPage::handler(http::Ctx& c) const {
  // A copy of the cookie kept elsewhere no longer signs anybody in.
  sessionService.SignOut(c);
  c.SetCookie(SignOutCookie(configService));
  return c.Redirect("/admin/login");
}

http::Handler NewLogoutPageHandler(const ConfigService& configService,
                                   SessionService& sessionService) {
  auto page = std::make_shared<const logoutPage>(configService, sessionService);
  // Nothing here waits: the answer needs no coroutine of its own.
  return [page](http::Ctx& c) { return http::Answered(page->handler(c)); };
}

}  // namespace folionet::internal::service::handler::admin
