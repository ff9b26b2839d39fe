#pragma once

// The sign-in page, "/admin/login": the form, and on a good user name and password the
// sign-in cookie and a redirect to "/admin".

#include <boost/asio/awaitable.hpp>

#include "internal/dto/forms.hpp"
#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "internal/service/handler/admin/ports/config_service.hpp"
#include "internal/service/handler/admin/ports/user_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class loginPage {
 public:
  loginPage(const ConfigService& configService, const AuthService& authService,
            const UserRepository& userRepository)
      : configService(configService), authService(authService), userRepository(userRepository) {}

  // Not POST: "admin/login" (no layout) with "lang", an empty "form" and "hasErrors" false.
  // POST: the form is checked; a missing field (logged at INFO), an unknown user or a wrong
  // password all show the same page with "hasErrors" true, status 200. A body that does not
  // parse, a failed user lookup or token are logged and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

  // The sign-in cookie for `user` (SignInCookie): the token, expiring with it; HttpOnly, and
  // Secure over HTTPS.
  [[nodiscard]] platform::Result<platform::http::Cookie> createCookie(
      const model::User& user) const;

 private:
  const ConfigService& configService;
  const AuthService& authService;
  const UserRepository& userRepository;
};

[[nodiscard]] platform::http::Handler NewLoginPageHandler(const ConfigService& configService,
                                                          const AuthService& authService,
                                                          const UserRepository& userRepository);

// A bcrypt hash of a random password nobody knows: a missing user's password is checked
// against it, so that the answer takes as long as for a wrong password.
inline constexpr const char* kDummyPasswordHash =
    "$2a$10$VBbllYEk2WXa6PWCg/FrM.RfXQXQzPWNmmeyKtEYZYirfrt0b.MqK";

}  // namespace folionet::internal::service::handler::admin
