/*
 * Checks the login and change-password forms field by field, gathering failures in one error set
 * that becomes the result. The login check is synchronous, while the password change is a
 * coroutine because it awaits the comparison of the old password. An error from that comparison is
 * returned at once, in place of the set.
 */
#include "internal/service/handler/admin/validation.hpp"

#include <string>

#include "internal/service/handler/admin/form_rules.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/validation/validation.hpp"

namespace folionet::internal::service::handler::admin {

namespace validation = platform::validation;
using platform::Result;

namespace {

std::string Message(std::string_view key) { return i18n::T(i18n::DefaultLanguage(), key); }

}  // namespace

Result<void> validateLoginForm(const dto::LoginForm& form) {
  validation::Errors errs;
  errs.Field("Username", form.Username, {validation::Required()});
  errs.Field("Password", form.Password, {validation::Required()});
  return errs.Err();
}

boost::asio::awaitable<Result<void>> validateChangePasswordForm(const AuthService& authService,
                                                                const dto::ChangePasswordForm& form,
                                                                const model::User& user) {
  const validation::Rule required =
      validation::Required().WithMessage(Message("admin_err_required"));
  const validation::Rule length =
      validation::Length(1, 255).WithMessage(Message("admin_err_length_255"));
  // The new password becomes the account's; bcrypt reads no more than 72 bytes of it. The old
  // one is only compared, whatever bytes it holds.
  const validation::Rule text = validation::UTF8().WithMessage(Message("admin_err_encoding"));
  const validation::Rule hashable =
      validation::MaxBytes(72).WithMessage(Message("admin_err_password_bytes"));
  const validation::Rule noNul = NoNulRule();
  validation::Errors errs;
  // Field's result gates the comparison, so a blank old password gets only the required message
  // and costs no password check.
  if (errs.Field("OldPassword", form.OldPassword, {required, length, noNul})) {
    auto correct = co_await authService.IsCorrectPassword(form.OldPassword, user.Password);
    if (!correct) co_return platform::Fail(correct.error());
    if (!*correct) errs.Add("OldPassword", Message("admin_err_incorrect_password"));
  }
  // Runs even after a wrong old password, so one answer can report both fields. Characters and
  // bytes are separate limits: 40 Cyrillic letters of two bytes each pass length but fail hashable
  // at 80 bytes.
  errs.Field("NewPassword", form.NewPassword, {required, text, length, hashable, noNul});
  co_return errs.Err();
}

}  // namespace folionet::internal::service::handler::admin
