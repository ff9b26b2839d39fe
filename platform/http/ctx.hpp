#pragma once

// Ctx: one request on its way through the route table. Handlers read the request and
// build the response through it; `co_await c.Next()` hands the request on to the next
// matching handler and gives back what that one returned, so middleware can post-process.
// A Ctx belongs to one request on one serving thread: it is never shared between threads.

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/form.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/message.hpp"

namespace folionet::platform::http {

class App;

class Ctx {
 public:
  Ctx(const App& app, Request req);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // --- request ---
  [[nodiscard]] const std::string& Method() const { return req_.method; }
  // The path as sent, without the query.
  [[nodiscard]] std::string_view Path() const { return path_; }
  [[nodiscard]] std::string_view OriginalURL() const { return req_.target; }
  // A request header, "" when absent.
  [[nodiscard]] std::string_view Get(std::string_view header) const;
  [[nodiscard]] const std::string& Body() const { return req_.body; }
  [[nodiscard]] const std::string& IP() const { return req_.remoteAddress; }
  [[nodiscard]] const Request& Req() const { return req_; }
  // A path parameter of the matched route, "" when absent; keeps the request's letter case.
  [[nodiscard]] std::string_view Params(std::string_view name) const;
  // The same parameter percent-decoded once ("a%2Fb" is "a/b", "a%252Fb" is "a%2Fb"; "+" is
  // itself); nothing when it holds a malformed escape. Routes match the path as sent, so an
  // encoded "/" stays inside its segment.
  [[nodiscard]] std::optional<std::string> DecodedParams(std::string_view name) const;
  // A query parameter (decoded), "" when absent.
  [[nodiscard]] std::string Query(std::string_view name) const;
  // A request cookie's value, "" when absent.
  [[nodiscard]] std::string_view Cookies(std::string_view name) const;
  // The urlencoded or multipart body, parsed on the first call and kept for the request's
  // life; 422 for other content types, 413 past the FormLimits.
  [[nodiscard]] const Result<Form>& ParseForm() const;

  // --- request-scoped values ---
  [[nodiscard]] const platform::Context& Context() const { return ctx_; }
  void SetContext(platform::Context c) { ctx_ = std::move(c); }
  [[nodiscard]] const std::any* Locals(std::string_view key) const;
  void Locals(std::string key, std::any value) { locals_[std::move(key)] = std::move(value); }

  // --- response ---
  Ctx& Status(int code) {
    res_.status = code;
    return *this;
  }
  [[nodiscard]] int StatusCode() const { return res_.status; }
  // Header names and values holding CR, LF or NUL are never written: the header is left out
  // and the request fails with that error once its handler returns (see HeaderError).
  void Set(std::string_view header, std::string_view value);
  // As Set, and ResetResponse puts it back with this value: for what every answer under a
  // prefix must carry, error answers included (see middleware::NewSecureHeaders).
  void SetKept(std::string_view header, std::string_view value);
  // Adds a value to a comma-separated header, once.
  void Vary(std::string_view field);
  void Append(std::string_view header, std::string_view value);
  [[nodiscard]] std::string_view GetRespHeader(std::string_view header) const;
  void Type(std::string_view contentType) { Set("Content-Type", contentType); }
  [[nodiscard]] Result<void> SendString(std::string body);
  [[nodiscard]] Result<void> SendStatus(int code);  // the status with its reason phrase as body
  void SendShared(std::shared_ptr<const std::string> body);
  void SendFile(std::shared_ptr<const FileBody> file);
  // A cookie whose name or value holds CR, LF or NUL is refused like a bad header.
  void SetCookie(const Cookie& c);
  // Fails, writing nothing, when `location` holds CR, LF or NUL.
  [[nodiscard]] Result<void> Redirect(std::string_view location, int status = 302);
  // Renders template `name` with `binding`, inside `layout` when not empty, as HTML.
  [[nodiscard]] Result<void> Render(std::string_view name, const std::any& binding,
                                    std::string_view layout = {});
  // As Render; `reusable` says whether the same data would give the same bytes again
  // (Views::RenderReusable).
  [[nodiscard]] Result<void> Render(std::string_view name, const std::any& binding,
                                    std::string_view layout, bool& reusable);
  // The first header or cookie refused so far, if any.
  [[nodiscard]] const std::optional<Error>& HeaderError() const { return headerError_; }
  // Back to a fresh 200 with no body and none of the headers a handler set (cookies and
  // Location included); only the framework's own CORS headers, Vary and Allow stay, and those
  // set with SetKept, at the value given there.
  void ResetResponse();
  [[nodiscard]] Response& Res() { return res_; }
  [[nodiscard]] const Response& Res() const { return res_; }

  // --- flow ---
  // Runs the next matching handler; 404 or 405 when none is left.
  [[nodiscard]] boost::asio::awaitable<Result<void>> Next();

 private:
  friend class App;

  // False (and the first refusal kept) when `text` holds CR, LF or NUL.
  bool checkHeaderText(std::string_view what, std::string_view text);

  const App& app_;
  Request req_;
  std::string_view path_;  // into req_.target, which never changes
  Response res_;
  platform::Context ctx_ = platform::Context::Background();
  std::map<std::string, std::any, std::less<>> locals_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<Result<Form>> form_;
  std::vector<std::pair<std::string, std::string>> kept_;  // SetKept's headers
  // Position in the route table: the route being run and its handler.
  std::size_t route_ = 0;
  std::size_t handler_ = 0;
  bool started_ = false;
  std::optional<Error> headerError_;
};

}  // namespace folionet::platform::http
