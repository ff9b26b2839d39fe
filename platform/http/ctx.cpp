/*
 * Answers a handler's questions about one request and gathers its response in res_. Most readers
 * return views into req_ or params_, so what they give lives no longer than the Ctx. Header text
 * is tested by checkHeaderText before it is stored; a refused header is dropped and the first
 * refusal remembered, while the handler runs on. A response has one body source: each Send
 * function clears the other two. Next passes control to the App, which finds the following handler
 * from the position kept in this Ctx.
 */
#include "platform/http/ctx.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

#include "platform/http/app.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http {

// A negative fd means there is nothing to close.
FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

// Headers set on this response win; the shared block of ready-made "Name: value" lines is searched
// only when none matches.
std::string_view Response::Header(std::string_view name) const {
  if (const auto it = headers.find(name); it != headers.end()) return it->value();
  if (!fixedHeaders) return {};
  const std::string_view fixed = *fixedHeaders;
  for (std::size_t at = 0; at < fixed.size();) {
    // The last line may lack its CRLF: find then gives npos and min cuts the line at the block's
    // end. The later end + 2 passes the size and ends the loop.
    const auto end = std::min(fixed.find("\r\n", at), fixed.size());
    const std::string_view line = fixed.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        platform::EqualsIgnoreCase(line.substr(0, colon), name)) {
      return platform::Trim(line.substr(colon + 1), " \t");
    }
    at = end + 2;
  }
  return {};
}

// path_ must be cut from req_.target after the move, not from the parameter, or it would point
// into a moved-from string. For "/a?b=1" it is "/a"; without "?" find gives npos and the whole
// target is taken.
Ctx::Ctx(const App& app, Request req) : app_(app), req_(std::move(req)) {
  const std::string_view target = req_.target;
  path_ = target.substr(0, target.find('?'));
}

std::string_view Ctx::Get(std::string_view header) const {
  const auto it = req_.headers.find(header);
  return it == req_.headers.end() ? std::string_view{} : std::string_view(it->value());
}

std::string_view Ctx::Params(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// An absent parameter gives an empty string, not nullopt, since Params returns "" for it.
std::optional<std::string> Ctx::DecodedParams(std::string_view name) const {
  const std::string_view raw = Params(name);
  if (raw.find('%') == std::string_view::npos) return std::string(raw);
  auto decoded = PercentDecode(raw, false);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Parses the whole query anew on each call, so a malformed escape in one pair makes every name
// read as "". When a name is repeated, the first value is returned.
std::string Ctx::Query(std::string_view name) const {
  const std::string_view target = req_.target;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  // The head limit bounds a query already: no query that fits in a head is refused.
  const std::size_t headLimit = app_.Settings().headLimit;
  auto form = ParseUrlEncoded(target.substr(q + 1), {.fields = headLimit, .nameBytes = headLimit});
  return form ? form->Value(name) : std::string{};
}

std::string_view Ctx::Cookies(std::string_view name) const {
  return FindCookie(Get("Cookie"), name).value_or(std::string_view{});
}

// A failed parse is kept as well, so later calls return the same error without reading the body
// again. The reference points into form_ and lives as long as the Ctx.
const Result<Form>& Ctx::ParseForm() const {
  if (!form_) form_ = ParseFormBody(Get("Content-Type"), req_.body);
  return *form_;
}

// The pointer stays valid while other keys are added, because std::map does not move its nodes;
// storing under the same key changes the value behind it.
const std::any* Ctx::Locals(std::string_view key) const {
  const auto it = locals_.find(key);
  return it == locals_.end() ? nullptr : &it->second;
}

bool Ctx::checkHeaderText(std::string_view what, std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
  // would stop before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return true;
  if (!headerError_) {
    headerError_ = Error(fmt::format("{} holds CR, LF or NUL: refused", what));
  }
  return false;
}

void Ctx::Set(std::string_view header, std::string_view value) {
  // The name is tested first because the value's error message quotes it.
  if (!checkHeaderText("response header name", header) ||
      !checkHeaderText(fmt::format("response header {}", header), value)) {
    return;
  }
  res_.headers.set(header, value);
}

// Writes the header now and remembers it in kept_ for ResetResponse. A later plain Set changes the
// current response but not the remembered value.
void Ctx::SetKept(std::string_view header, std::string_view value) {
  if (!checkHeaderText("response header name", header) ||
      !checkHeaderText(fmt::format("response header {}", header), value)) {
    return;
  }
  res_.headers.set(header, value);
  for (auto& [name, kept] : kept_) {
    // Names match in any letter case, so a second call replaces the remembered value instead of
    // adding a rival entry.
    if (platform::EqualsIgnoreCase(name, header)) {
      kept = value;
      return;
    }
  }
  kept_.emplace_back(header, value);
}

void Ctx::Append(std::string_view header, std::string_view value) {
  if (!checkHeaderText("response header name", header) ||
      !checkHeaderText(fmt::format("response header {}", header), value)) {
    return;
  }
  res_.headers.insert(header, value);
}

void Ctx::Vary(std::string_view field) {
  const auto it = res_.headers.find("Vary");
  if (it == res_.headers.end()) {
    Set("Vary", field);
    return;
  }
  // A copy is needed: Set below replaces the very field that it->value() points into.
  std::string current(it->value());
  // Already listed? Compare whole comma-separated items.
  std::string_view rest = current;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // With "Accept-Encoding, Origin" present, "Origin" matches the second item and nothing
    // changes, while "Accept" matches neither and is appended.
    if (item == field) return;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  current.append(", ").append(field);
  Set("Vary", current);
}

std::string_view Ctx::GetRespHeader(std::string_view header) const { return res_.Header(header); }

Result<void> Ctx::SendString(std::string body) {
  res_.sharedBody.reset();
  res_.file.reset();
  res_.body = std::move(body);
  return {};
}

Result<void> Ctx::SendStatus(int code) {
  res_.status = code;
  return SendString(ReasonPhrase(code));
}

void Ctx::SendShared(std::shared_ptr<const std::string> body) {
  res_.body.clear();
  res_.file.reset();
  res_.sharedBody = std::move(body);
}

void Ctx::SendFile(std::shared_ptr<const FileBody> file) {
  res_.body.clear();
  res_.sharedBody.reset();
  res_.file = std::move(file);
}

void Ctx::SetCookie(const Cookie& c) {
  if (!checkHeaderText("cookie name", c.name) || !checkHeaderText("cookie value", c.value) ||
      !checkHeaderText("cookie attribute", c.path) ||
      !checkHeaderText("cookie attribute", c.domain) ||
      !checkHeaderText("cookie attribute", c.sameSite)) {
    return;
  }
  // Inserted rather than set, so each cookie gets its own Set-Cookie line and earlier ones stay.
  res_.headers.insert("Set-Cookie", SerializeCookie(c));
}

Result<void> Ctx::Redirect(std::string_view location, int status) {
  // Tested here as well as in Set, so that a bad target fails the call at once and leaves the
  // status untouched, instead of leaving a redirect status without a Location.
  if (location.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail("redirect target holds CR, LF or NUL: refused");
  }
  res_.status = status;
  Set("Location", location);
  return {};
}

// The content type and body are written only after the template has rendered, so a failure leaves
// the response as it was.
Result<void> Ctx::Render(std::string_view name, const std::any& binding, std::string_view layout) {
  const auto& views = app_.Settings().views;
  if (!views) return Fail("render " + std::string(name) + ": no views engine");
  auto html = views->Render(name, binding, layout);
  if (!html) return Fail(html.error());
  Type("text/html; charset=utf-8");
  return SendString(std::move(*html));
}

Result<void> Ctx::Render(std::string_view name, const std::any& binding, std::string_view layout,
                         bool& reusable) {
  // Cleared first, so the caller reads false when there is no views engine.
  reusable = false;
  const auto& views = app_.Settings().views;
  if (!views) return Fail("render " + std::string(name) + ": no views engine");
  auto html = views->RenderReusable(name, binding, layout, reusable);
  if (!html) return Fail(html.error());
  Type("text/html; charset=utf-8");
  return SendString(std::move(*html));
}

namespace {

// What the framework itself set before the handler ran and an error answer still needs: the
// CORS headers (a browser reads no error page without them) and the router's Allow of a 405.
bool FrameworkHeader(std::string_view name) {
  constexpr std::string_view kCors = "Access-Control-";
  return (name.size() >= kCors.size() &&
          platform::EqualsIgnoreCase(name.substr(0, kCors.size()), kCors)) ||
         platform::EqualsIgnoreCase(name, "Vary") || platform::EqualsIgnoreCase(name, "Allow");
}

}  // namespace

// Leaves headerError_, the locals and the parsed form alone: a refused header still counts after
// the reset.
void Ctx::ResetResponse() {
  res_.status = 200;
  res_.body.clear();
  res_.sharedBody.reset();
  res_.file.reset();
  res_.fixedHeaders.reset();
  // erase returns the following iterator, so the loop steps forward itself only past headers that
  // stay.
  for (auto it = res_.headers.begin(); it != res_.headers.end();) {
    it = FrameworkHeader(it->name_string()) ? std::next(it) : res_.headers.erase(it);
  }
  // Done last, so a remembered value also overrides what a handler wrote under the same name, Vary
  // included.
  for (const auto& [name, value] : kept_) res_.headers.set(name, value);
}

boost::asio::awaitable<Result<void>> Ctx::Next() { return app_.next(*this); }

// Turns a result that is already known into an awaitable. Taking r by value stores it in the
// coroutine frame, where it outlives the caller's argument until awaited.
boost::asio::awaitable<Result<void>> Answered(Result<void> r) { co_return r; }

}  // namespace folionet::platform::http
