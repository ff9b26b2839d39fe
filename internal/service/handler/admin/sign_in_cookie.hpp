#pragma once

// The sign-in cookie, as the login page sets it and the password page renews it, and the one
// that replaces it at sign-out. Both are HttpOnly, so that no page script can read them, and
// Secure when the site is served over HTTPS.

#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "internal/service/handler/admin/ports/config_service.hpp"
#include "platform/base/error.hpp"
#include "platform/http/cookie.hpp"

namespace folionet::internal::service::handler::admin {

// A new token for `user`, the cookie expiring with it; a token that cannot be made fails as
// "can't generate token: ...".
[[nodiscard]] platform::Result<platform::http::Cookie> SignInCookie(
    const ConfigService& configService, const AuthService& authService, const model::User& user);

// An empty cookie of the same name that expired a second ago.
[[nodiscard]] platform::http::Cookie SignOutCookie(const ConfigService& configService);

}  // namespace folionet::internal::service::handler::admin
