#pragma once

// Changing the signed-in user's password, "/admin/user/change-password".

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "internal/service/handler/admin/ports/config_service.hpp"
#include "internal/service/handler/admin/ports/session_service.hpp"
#include "internal/service/handler/admin/ports/user_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class changePasswordPage {
 public:
  changePasswordPage(const ConfigService& configService, const AuthService& authService,
                     const UserRepository& userRepository, SessionService& sessionService)
      : configService(configService),
        authService(authService),
        userRepository(userRepository),
        sessionService(sessionService) {}

  // Not POST: "admin/user_change_password" in the admin layout with "lang", "section"
  // ("change_password"), an empty "form" and empty "errors". POST: the user named by the
  // verified token is read, the form checked (its messages, field to text, become "errors" and
  // the page is shown again), the new password hashed and stored; then the user's other
  // sign-ins end, this browser gets a fresh sign-in cookie, and the answer is a redirect to
  // "/admin". Every failure is logged with the page's words and returned, but for the fresh
  // cookie's (logged; the password is changed, so the redirect still goes out).
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const ConfigService& configService;
  const AuthService& authService;
  const UserRepository& userRepository;
  SessionService& sessionService;
};

[[nodiscard]] platform::http::Handler NewChangePasswordPageHandler(
    const ConfigService& configService, const AuthService& authService,
    const UserRepository& userRepository, SessionService& sessionService);

}  // namespace folionet::internal::service::handler::admin
