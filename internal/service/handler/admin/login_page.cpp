/*
 * Answers the sign-in page. Anything but a submission gets the empty form; a submission passes
 * through parsing, validation, the user lookup and the password check, in that order, and only
 * then is the cookie set. Refusals the visitor can correct go back to the form through Show, while
 * failures of the steps themselves are returned as errors. The page keeps references only, so the
 * three services must outlive the handler made from it.
 */
#include "internal/service/handler/admin/login_page.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/dto/form_fill.hpp"
#include "internal/dto/template_values.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/handler/admin/sign_in_cookie.hpp"
#include "internal/service/handler/admin/validation.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using platform::Fail;
using platform::Result;

namespace {

// One flag stands for every kind of refusal, so the template has no way to tell an unknown name
// from a wrong password.
Result<void> Show(http::Ctx& c, const dto::LoginForm& form, bool hasErrors) {
  const tmpl::Value data = tmpl::Map{
      {"lang", i18n::LanguageFromContext(c)},
      {"form", dto::ToValue(form)},
      {"hasErrors", hasErrors},
  };
  return c.Render("admin/login", data);
}

}  // namespace

Result<http::Cookie> loginPage::createCookie(const model::User& user) const {
  return SignInCookie(configService, authService, user);
}

boost::asio::awaitable<Result<void>> loginPage::handler(http::Ctx& c) const {
  dto::LoginForm form;
  if (!IsSubmit(c)) co_return Show(c, form, false);

  const auto& body = ParseBody(c, "login page");
  if (!body) co_return Fail(body.error());
  dto::Fill(*body, form);
  if (auto valid = validateLoginForm(form); !valid) {
    LogInfo(c, valid.error(), "login page: validation");
    co_return Show(c, form, true);
  }

  auto user = co_await userRepository.Get(c.Context(), form.Username);
  if (!user) {
    if (!shared::db::IsNotFoundError(user.error())) {
      LogError(c, user.error(), "login page: can't get user");
      co_return Fail(user.error());
    }
    // As slow as a wrong password, so the time does not tell which names exist; and refused
    // alike when the password queue is full.
    auto checked = co_await authService.IsCorrectPassword(form.Password, kDummyPasswordHash);
    // Only a failed check matters here. The comparison's answer is dropped, since there is no user
    // to sign in even if it matched.
    if (!checked) {
      LogError(c, checked.error(), "login page: can't check password");
      co_return Fail(checked.error());
    }
    co_return Show(c, form, true);
  }
  auto correct = co_await authService.IsCorrectPassword(form.Password, user->Password);
  if (!correct) {
    LogError(c, correct.error(), "login page: can't check password");
    co_return Fail(correct.error());
  }
  // `correct` holds two answers: whether the check ran, tested above, and whether the password
  // matched, read here.
  if (!*correct) co_return Show(c, form, true);

  auto cookie = createCookie(*user);
  if (!cookie) {
    LogError(c, cookie.error(), "login page: can't create cookie");
    co_return Fail(cookie.error());
  }
  c.SetCookie(*cookie);
  co_return c.Redirect("/admin");
}

http::Handler NewLoginPageHandler(const ConfigService& configService,
                                  const AuthService& authService,
                                  const UserRepository& userRepository) {
  auto page = std::make_shared<const loginPage>(configService, authService, userRepository);
  // The lambda's shared pointer keeps the page alive; the coroutine itself holds only a bare
  // `this`.
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler::admin
