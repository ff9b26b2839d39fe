// The error page: every error that reaches the application becomes the localised not-found
// or internal-error page, sent with the error's own status.

#include <algorithm>
#include <cstdint>
#include <string>

#include "internal/service/i18n/i18n.hpp"
#include "internal/web/web.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"
#include "platform/template/value.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::web {

namespace http = platform::http;
namespace i18n = service::i18n;
namespace tmpl = platform::tmpl;
using platform::Result;

namespace {

// The status the answer goes out with: the framework's own for its errors (404, 405 with
// the Allow header it set, 400, 413, 431...), 503 for a saturated resource, else 500.
int ResponseStatus(const platform::Error& err) {
  const int status = http::StatusOf(err);
  return status >= 400 && status <= 599 ? status : 500;
}

// The language of the matched route; with none (or a route without one), the path's first
// segment when it names a language, so "/en/no-such-page" is answered in English.
i18n::Language ErrorPageLanguage(const http::Ctx& c) {
  if (!c.Params(i18n::kLangParam).empty()) return i18n::LanguageFromContext(c);
  std::string_view path = c.Path();
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string_view first = path.substr(0, path.find('/'));
  if (!first.empty() && i18n::IsLanguage(first)) return i18n::Language(first);
  return i18n::DefaultLanguage();
}

boost::asio::awaitable<Result<void>> RenderErrorPage(http::Ctx& c, const platform::Error& err) {
  const i18n::Language lang = ErrorPageLanguage(c);
  const int status = ResponseStatus(err);
  const bool notFound = status == 404;

  const tmpl::Value data = tmpl::Map{
      {"lang", lang},
      {"headTitle", i18n::T(lang, "head_title")},
      {"pageTitle", i18n::T(lang, notFound ? "page_not_found_err_title" : "internal_err_title")},
      {"code", notFound ? 404 : 500},
      {"text", i18n::T(lang, notFound ? "page_not_found_err_desc" : "internal_err_desc")},
  };

  // Whatever the failed handler had begun to answer is dropped, its headers and cookies too.
  c.ResetResponse();
  c.Status(status);
  if (const auto* u = platform::As<platform::UnavailableError>(err)) {
    c.Set("Retry-After", std::to_string(std::max<std::int64_t>(1, u->retryAfter.count())));
  }
  if (auto r = c.Render("error", data, "_layout"); !r) {
    shared::logger::Error(c.Context(), platform::Wrap("render error template", r.error()).Text());
  }
  // Handled in every case: the framework adds no answer of its own.
  co_return Result<void>{};
}

}  // namespace

http::ErrorHandler getErrorHandler() {
  return [](http::Ctx& c, const platform::Error& err) { return RenderErrorPage(c, err); };
}

}  // namespace folionet::internal::web
