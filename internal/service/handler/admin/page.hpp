#pragma once

// What every admin page shares: POST submits the page's form and any other method shows it;
// a body that does not parse is logged at INFO and ends the request; other failures are
// logged at ERROR; a successful POST answers with a redirect (302), never a page, so that a
// reload does not submit again; pages render inside the admin layout.

#include <string_view>

#include "internal/helper/errors/errors.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/form.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::handler::admin {

// The layout of every admin page but the login page. Its data: "lang" and "section", the menu
// entry to mark ("article", "tag", "change_password").
inline constexpr std::string_view kLayout = "admin/_layout";

[[nodiscard]] inline bool IsSubmit(const platform::http::Ctx& c) { return c.Method() == "POST"; }

// `err` with the page's words, logged once at INFO (bad input) or ERROR (a failure of ours).
inline void LogInfo(const platform::http::Ctx& c, const platform::Error& err,
                    std::string_view words) {
  shared::logger::Info(c.Context(), helper::errors::Wrap(err, words).Text());
}
inline void LogError(const platform::http::Ctx& c, const platform::Error& err,
                     std::string_view words) {
  shared::logger::Error(c.Context(), helper::errors::Wrap(err, words).Text());
}

// The submitted form, kept by the request; a body that does not parse is logged as
// "<page>: can't parse body: ..." at INFO and returned, to end the request.
[[nodiscard]] inline const platform::Result<platform::http::Form>& ParseBody(
    const platform::http::Ctx& c, std::string_view page) {
  const auto& body = c.ParseForm();
  if (!body) LogInfo(c, body.error(), std::string(page) + ": can't parse body");
  return body;
}

}  // namespace folionet::internal::service::handler::admin
