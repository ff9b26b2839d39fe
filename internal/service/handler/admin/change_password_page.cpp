/*
 * Shows the form for a new password and, on submit, works through a chain in which each step needs
 * the ones before it: body, claims, user record, form check, hash, update. Nothing is stored until
 * the form has passed and the hash exists. A technical failure ends the request with its error,
 * while mistakes in the form bring the page back with messages. Once the password is stored,
 * sessions, cookie and notice follow.
 */
#include "internal/service/handler/admin/change_password_page.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/dto/form_fill.hpp"
#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/handler/admin/sign_in_cookie.hpp"
#include "internal/service/handler/admin/validation.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/template/value.hpp"
#include "platform/validation/validation.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kPage = "change user password page";

// Puts the page's words before a log text, for example "change user password page: can't update
// user".
std::string Words(std::string_view what) { return fmt::format("{}: {}", kPage, what); }

Result<void> Show(http::Ctx& c, const dto::ChangePasswordForm& form,
                  const std::map<std::string, std::string>& errors) {
  const tmpl::Value data = tmpl::Map{
      {"lang", i18n::LanguageFromContext(c)},
      {"section", "change_password"},
      {"form", dto::ToValue(form)},
      {"errors", tmpl::Map::From(errors)},
  };
  return c.Render("admin/user_change_password", data, kLayout);
}

// The "name" claim of the verified token.
Result<std::string> SignedInName(const AuthService& authService, const http::Ctx& c) {
  auto claims = authService.GetClaims(c);
  if (!claims) return Fail(claims.error());
  // A missing claim and one that is not a string end the same way, so get<std::string>() below
  // cannot meet a value of the wrong type.
  const auto name = claims->find("name");
  if (name == claims->end() || !name->is_string()) return Fail("the token names no user");
  return name->get<std::string>();
}

}  // namespace

boost::asio::awaitable<Result<void>> changePasswordPage::handler(http::Ctx& c) const {
  std::map<std::string, std::string> errors;
  dto::ChangePasswordForm form;
  // form and errors are still empty here, which lets the first view and a rejected submit share
  // Show.
  if (!IsSubmit(c)) co_return Show(c, form, errors);

  const auto& body = ParseBody(c, kPage);
  if (!body) co_return Fail(body.error());
  dto::Fill(*body, form);

  auto name = SignedInName(authService, c);
  if (!name) {
    LogError(c, name.error(), Words("can't get user"));
    co_return Fail(name.error());
  }
  auto user = co_await userRepository.Get(c.Context(), std::move(*name));
  if (!user) {
    LogError(c, user.error(), Words("can't get user"));
    co_return Fail(user.error());
  }

  if (auto valid = co_await validateChangePasswordForm(authService, form, *user); !valid) {
    // Two kinds of failure arrive in this result. Only validation::Errors is for the user to
    // correct; As gives null for another kind, which is returned as an error instead of being
    // shown in the form.
    if (platform::As<platform::validation::Errors>(valid.error()) == nullptr) {
      LogError(c, valid.error(), Words("can't check old password"));
      co_return Fail(valid.error());
    }
    LogInfo(c, valid.error(), Words("validation"));
    errors = mapper::ToErrorsMap(valid);
  }
  if (!errors.empty()) co_return Show(c, form, errors);

  auto hash = co_await authService.GeneratePasswordHash(form.NewPassword);
  if (!hash) {
    LogError(c, hash.error(), Words("can't generate new password"));
    co_return Fail(hash.error());
  }
  auto updated = co_await userRepository.UpdatePassword(c.Context(), user->ID, std::move(*hash));
  if (!updated) {
    LogError(c, updated.error(), Words("can't update user"));
    co_return Fail(updated.error());
  }
  // Whoever holds an older token of this user is signed out; this browser stays signed in.
  sessionService.PasswordChanged(*user);
  // Has to come after PasswordChanged, or the new token would count among the older ones that are
  // signed out.
  if (auto cookie = SignInCookie(configService, authService, *user); cookie) {
    c.SetCookie(*cookie);
  } else {
    LogError(c, cookie.error(), Words("can't create cookie"));
  }
  SetNotice(c, {NoticeCode::kPasswordChanged, 0});
  co_return c.Redirect("/admin");
}

http::Handler NewChangePasswordPageHandler(const ConfigService& configService,
                                           const AuthService& authService,
                                           const UserRepository& userRepository,
                                           SessionService& sessionService) {
  // Captured by value below, the pointer keeps the page alive as long as the handler; the services
  // are held by reference and must outlive both.
  auto page = std::make_shared<const changePasswordPage>(configService, authService, userRepository,
                                                         sessionService);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler::admin
