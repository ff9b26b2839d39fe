#pragma once

// The word after a change: a page that saved, deleted or changed something names what it did
// (a code of a fixed set, and the id of what it changed), and the next admin page shows it as
// a short message. A redirect carries it in a one-shot cookie (HttpOnly, SameSite=Lax, path
// /admin, Secure under an https site) that the next request under /admin reads and drops, so
// the redirects keep their targets; nothing of the request's text goes into it, so nothing
// typed is ever shown back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler::admin {

// What was done; each has a text of its own (translation key "admin_notice_" + its name).
enum class NoticeCode {
  kArticleAdded,  // shown as an article save; the editor also drops its draft of a new article
  kArticleSaved,
  kArticleDeleted,
  kTagAdded,
  kTagSaved,
  kTagDeleted,
  kPasswordChanged,
};

struct Notice {
  NoticeCode code = NoticeCode::kArticleSaved;
  std::uint64_t id = 0;  // the article's or tag's id; 0 when none
};

inline constexpr std::string_view kNoticeCookie = "admin_notice";

// The cookie's value for `n` ("article_saved.12") and back; nullopt for any other text.
[[nodiscard]] std::string NoticeValue(const Notice& n);
[[nodiscard]] std::optional<Notice> ParseNotice(std::string_view value);

// Names what the request did; the notice middleware sends it with the request's redirect.
void SetNotice(platform::http::Ctx& c, Notice n);
// What the request before this one did, when it left word of it.
[[nodiscard]] std::optional<Notice> TakeNotice(const platform::http::Ctx& c);

// The page data of the message: Code (the code's name, for the page's scripts), Text, and
// when `publicPath` is not empty Link and LinkText (in the admin's language `lang`).
[[nodiscard]] platform::tmpl::Value NoticeData(std::string_view lang, const Notice& n,
                                               std::string_view publicPath = {});

// The public path of an article in `lang` with the address `url`: "/article/…" for the
// default language, "/en/article/…" for another, the address as one segment.
[[nodiscard]] std::string PublicArticlePath(std::string_view lang, std::string_view url);

// The middleware under /admin: reads the request's notice cookie (for TakeNotice) and drops it
// from the browser; puts a notice the route set on its redirect, in a fresh cookie. An answer
// that fails goes out as the error page, with no cookie of the route.
[[nodiscard]] platform::http::Handler NewNoticeCookie(bool secure);

}  // namespace folionet::internal::service::handler::admin
