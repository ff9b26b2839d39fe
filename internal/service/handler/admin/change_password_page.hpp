#pragma once

// Changing the signed-in user's password, "/admin/user/change-password".

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "internal/service/handler/admin/ports/user_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class changePasswordPage {
 public:
  changePasswordPage(const AuthService& authService, const UserRepository& userRepository)
      : authService(authService), userRepository(userRepository) {}

  // Not POST: "admin/user_change_password" in the admin layout with "lang", "section"
  // ("change_password"), an empty "form" and empty "errors". POST: the user named by the
  // verified token is read, the form checked (its messages, field to text, become "errors" and
  // the page is shown again), the new password hashed and stored, and the answer is a redirect
  // to "/admin". Every failure is logged with the page's words and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const AuthService& authService;
  const UserRepository& userRepository;
};

[[nodiscard]] platform::http::Handler NewChangePasswordPageHandler(
    const AuthService& authService, const UserRepository& userRepository);

}  // namespace folionet::internal::service::handler::admin
