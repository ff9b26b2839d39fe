#pragma once

// Signing out, "/admin/logout", for any method: the token of the request is refused from now
// until its expiry, the sign-in cookie is replaced by an empty one that has already expired,
// and the browser goes to the login page.

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/config_service.hpp"
#include "internal/service/handler/admin/ports/session_service.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class logoutPage {
 public:
  logoutPage(const ConfigService& configService, SessionService& sessionService)
      : configService(configService), sessionService(sessionService) {}

  [[nodiscard]] platform::Result<void> handler(platform::http::Ctx& c) const;

 private:
  const ConfigService& configService;
  SessionService& sessionService;
};

[[nodiscard]] platform::http::Handler NewLogoutPageHandler(const ConfigService& configService,
                                                           SessionService& sessionService);

}  // namespace folionet::internal::service::handler::admin
