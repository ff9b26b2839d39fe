#pragma once

// The account pages' form checks. Each returns no error when the form is good, otherwise a
// per-field error set (platform::validation::Errors, found again with As<> or ToErrorsMap).

#include <boost/asio/awaitable.hpp>

#include "internal/dto/forms.hpp"
#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

// Username and Password required, with the rules' own message "cannot be blank" (the login
// page only logs it).
[[nodiscard]] platform::Result<void> validateLoginForm(const dto::LoginForm& form);

// OldPassword: required, 1 to 255 characters, and the password of `user`; NewPassword:
// required, UTF-8, 1 to 255 characters and at most 72 bytes. A field stops at its first failing
// rule; messages are the default language's. The old password is checked (bcrypt, off the
// serving thread) only when its other rules passed; when that check cannot run (the password
// queue is full) its own error is returned, which carries no field set.
[[nodiscard]] boost::asio::awaitable<platform::Result<void>> validateChangePasswordForm(
    const AuthService& authService, const dto::ChangePasswordForm& form, const model::User& user);

}  // namespace folionet::internal::service::handler::admin
