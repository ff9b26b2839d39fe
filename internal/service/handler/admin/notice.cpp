/*
 * Carries word of a finished change across a redirect. A route calls SetNotice, and once it has
 * answered, CarryNotice writes the notice into a cookie through NoticeValue. On the next request
 * CarryNotice parses that cookie before the route runs, so TakeNotice can hand it to the page and
 * NoticeData can make template data of it. Incoming and outgoing notices have separate request
 * locals, so one just left is not mistaken for one that arrived.
 */
#include "internal/service/handler/admin/notice.hpp"

#include <any>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "internal/service/handler/documents.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/http/cookie.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;

namespace {

// Read in both directions, by NameOf and ParseNotice. A new code needs an entry here and a larger
// array size; without one its name is empty and its cookie would not parse. Names must hold no
// dot, since the parser splits at the first one.
constexpr std::array<std::pair<NoticeCode, std::string_view>, 7> kNames = {{
    {NoticeCode::kArticleAdded, "article_added"},
    {NoticeCode::kArticleSaved, "article_saved"},
    {NoticeCode::kArticleDeleted, "article_deleted"},
    {NoticeCode::kTagAdded, "tag_added"},
    {NoticeCode::kTagSaved, "tag_saved"},
    {NoticeCode::kTagDeleted, "tag_deleted"},
    {NoticeCode::kPasswordChanged, "password_changed"},
}};

// Request locals: the notice the request came with, and the one its route left.
constexpr std::string_view kIncoming = "admin.notice.in";
constexpr std::string_view kOutgoing = "admin.notice.out";

// Long enough for any redirect to be followed, short enough that a message never turns up
// on a later visit.
constexpr std::chrono::seconds kLifetime{120};

std::string_view NameOf(NoticeCode code) {
  for (const auto& [c, name] : kNames) {
    if (c == code) return name;
  }
  return {};
}

http::Cookie NoticeCookie(std::string value, bool secure) {
  http::Cookie cookie;
  cookie.name = std::string(kNoticeCookie);
  cookie.value = std::move(value);
  cookie.path = "/admin";
  cookie.maxAge = static_cast<int>(kLifetime.count());
  cookie.httpOnly = true;
  cookie.secure = secure;
  cookie.sameSite = "Lax";
  return cookie;
}

bool IsRedirect(int status) { return status >= 300 && status < 400; }

}  // namespace

std::string NoticeValue(const Notice& n) {
  std::string out(NameOf(n.code));
  // Id 0 is left out: a tag saved with id 5 gives "tag_saved.5", a password change just
  // "password_changed".
  if (n.id != 0) out += "." + std::to_string(n.id);
  return out;
}

std::optional<Notice> ParseNotice(std::string_view value) {
  const std::size_t dot = value.find('.');
  const std::string_view name = value.substr(0, dot);
  for (const auto& [code, known] : kNames) {
    if (known != name) continue;
    Notice n{code, 0};
    if (dot == std::string_view::npos) return n;
    const std::string_view digits = value.substr(dot + 1);
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, n.id);
    // The whole rest must be a nonzero number that fits 64 bits: "tag_saved.", "tag_saved.5x" and
    // "tag_saved.0" are all refused. Zero is refused because NoticeValue never writes it.
    if (digits.empty() || ec != std::errc() || ptr != end || n.id == 0) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

void SetNotice(http::Ctx& c, Notice n) { c.Locals(std::string(kOutgoing), n); }

std::optional<Notice> TakeNotice(const http::Ctx& c) {
  const std::any* in = c.Locals(kIncoming);
  if (in == nullptr) return std::nullopt;
  // The pointer form of any_cast gives null for a value of another type instead of throwing.
  const auto* n = std::any_cast<Notice>(in);
  return n != nullptr ? std::optional<Notice>(*n) : std::nullopt;
}

std::string PublicArticlePath(std::string_view lang, std::string_view url) {
  std::string path = ArticlePath(url);
  if (lang != i18n::DefaultLanguage()) path = "/" + std::string(lang) + path;
  return path;
}

tmpl::Value NoticeData(std::string_view lang, const Notice& n, std::string_view publicPath) {
  // An added article reads as a saved one.
  const std::string_view key =
      n.code == NoticeCode::kArticleAdded ? "article_saved" : NameOf(n.code);
  tmpl::Map data;
  // Code keeps "article_added" although the text is that of a save, so the page's scripts can
  // still tell the two apart.
  data.Set("Code", std::string(NameOf(n.code)));
  data.Set("ID", n.id);
  data.Set("Text", i18n::T(std::string(lang), "admin_notice_" + std::string(key)));
  if (!publicPath.empty()) {
    data.Set("Link", std::string(publicPath));
    data.Set("LinkText", i18n::T(std::string(lang), "admin_notice_open"));
  }
  return tmpl::Value(std::move(data));
}

namespace {

boost::asio::awaitable<platform::Result<void>> CarryNotice(bool secure, http::Ctx& c) {
  const std::string_view sent = c.Cookies(kNoticeCookie);
  // Must come before Next, or the route's TakeNotice would find nothing.
  if (auto n = ParseNotice(sent)) c.Locals(std::string(kIncoming), *n);
  auto r = co_await c.Next();
  // A failed route returns here, before any cookie is set or expired.
  if (!r) co_return r;
  const std::any* out = c.Locals(kOutgoing);
  const auto* left = out != nullptr ? std::any_cast<Notice>(out) : nullptr;
  // A notice left on an answer that is no redirect is not sent. On a redirect the fresh cookie
  // replaces the one received, as both have the same name and path.
  if (left != nullptr && IsRedirect(c.StatusCode())) {
    c.SetCookie(NoticeCookie(NoticeValue(*left), secure));
  } else if (!sent.empty()) {
    // Any value sent is dropped, even one that did not parse. The path must match NoticeCookie's,
    // or the browser would keep the original.
    http::Cookie gone = http::ExpiredCookie(std::string(kNoticeCookie));
    gone.path = "/admin";
    gone.httpOnly = true;
    gone.secure = secure;
    gone.sameSite = "Lax";
    c.SetCookie(gone);
  }
  co_return r;
}

}  // namespace

http::Handler NewNoticeCookie(bool secure) {
  // The lambda is no coroutine itself: `secure` is passed by value into CarryNotice's frame, so it
  // does not depend on the closure while suspended.
  return [secure](http::Ctx& c) { return CarryNotice(secure, c); };
}

}  // namespace folionet::internal::service::handler::admin
