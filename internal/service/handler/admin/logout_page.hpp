#pragma once

// Signing out, "/admin/logout", for any method: the sign-in cookie is replaced by an empty one
// that has already expired, and the browser goes to the login page. The token itself stays
// valid until its expiry: nothing is kept on the server to revoke.

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/config_service.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class logoutPage {
 public:
  explicit logoutPage(const ConfigService& configService) : configService(configService) {}

  [[nodiscard]] platform::Result<void> handler(platform::http::Ctx& c) const;

 private:
  const ConfigService& configService;
};

[[nodiscard]] platform::http::Handler NewLogoutPageHandler(const ConfigService& configService);

}  // namespace folionet::internal::service::handler::admin
