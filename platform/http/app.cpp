/*
 * Keeps an ordered route table and runs each request through it. Registration appends to routes_
 * and bodyLimits_; the first mistake goes to setupError_, and from then on nothing more is added.
 * Handle builds a Ctx for one request and starts the chain, and next picks the handler to run from
 * the position kept in that Ctx. Returned errors, exceptions and refused headers end in finish,
 * which asks the configured error handler and falls back to a fixed 500. The request side takes no
 * lock, so the table must be complete before requests run.
 */
#include "platform/http/app.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http {

const std::vector<std::string_view>& KnownMethods() {
  static const std::vector<std::string_view> kMethods{
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  return kMethods;
}

boost::asio::awaitable<Result<void>> DefaultErrorHandler(Ctx& c, const Error& err) {
  c.Status(StatusOf(err));
  if (const auto* u = As<UnavailableError>(err)) {
    c.Set("Retry-After", std::to_string(std::max<std::int64_t>(1, u->retryAfter.count())));
  }
  c.Type("text/plain; charset=utf-8");
  co_return c.SendString(err.Text());
}

// The limit is read from config_, since the parameter is already moved from; this works because
// the class declares config_ before largestBodyLimit_.
App::App(Config config) : config_(std::move(config)), largestBodyLimit_(config_.bodyLimit) {
  if (!config_.errorHandler) config_.errorHandler = DefaultErrorHandler;
}

void App::addRoute(Route::Kind kind, std::string_view method, std::string_view path,
                   std::vector<Handler> handlers) {
  if (setupError_) return;
  auto pattern = Pattern::Parse(path);
  if (!pattern) {
    setupError_ = pattern.error();
    return;
  }
  // next calls handlers.front() and the later entries without checking them, so an empty list or
  // an empty entry must be stopped here.
  if (handlers.empty() ||
      std::any_of(handlers.begin(), handlers.end(), [](const Handler& h) { return !h; })) {
    setupError_ =
        Error(fmt::format("route {} {}: no handler", method.empty() ? "*" : method, path));
    return;
  }
  routes_.push_back(Route{kind, std::string(method), std::move(*pattern), std::move(handlers)});
}

Result<void> App::Check() const {
  if (setupError_) return Fail(*setupError_);
  return {};
}

void App::Use(Handler h) { Use("/", std::move(h)); }

void App::Use(std::string_view prefix, Handler h) {
  addRoute(Route::Kind::kMiddleware, "", prefix, {std::move(h)});
}

void App::Mount(std::string_view prefix, Handler h) {
  addRoute(Route::Kind::kMount, "", prefix, {std::move(h)});
}

// A GET becomes two entries, GET and then HEAD, so the list is copied for the first and moved into
// the second. As the table is searched in order, a Head route added later for the same path is
// reached only when the earlier handler calls Next.
void App::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
  if (method == "GET") addRoute(Route::Kind::kEndpoint, "GET", path, handlers);
  addRoute(Route::Kind::kEndpoint, method == "GET" ? "HEAD" : method, path, std::move(handlers));
}

void App::Get(std::string_view p, std::vector<Handler> h) { Add("GET", p, std::move(h)); }
void App::Head(std::string_view p, std::vector<Handler> h) { Add("HEAD", p, std::move(h)); }
void App::Post(std::string_view p, std::vector<Handler> h) { Add("POST", p, std::move(h)); }
void App::Put(std::string_view p, std::vector<Handler> h) { Add("PUT", p, std::move(h)); }
void App::Delete(std::string_view p, std::vector<Handler> h) { Add("DELETE", p, std::move(h)); }
void App::Patch(std::string_view p, std::vector<Handler> h) { Add("PATCH", p, std::move(h)); }
void App::Options(std::string_view p, std::vector<Handler> h) { Add("OPTIONS", p, std::move(h)); }
void App::Connect(std::string_view p, std::vector<Handler> h) { Add("CONNECT", p, std::move(h)); }
void App::Trace(std::string_view p, std::vector<Handler> h) { Add("TRACE", p, std::move(h)); }

// Goes to addRoute rather than Add: KnownMethods already holds HEAD, and Add would register it a
// second time along with GET.
void App::All(std::string_view path, std::vector<Handler> handlers) {
  for (std::string_view m : KnownMethods()) addRoute(Route::Kind::kEndpoint, m, path, handlers);
}

// The middleware become ordinary table entries now, in the given order, so a route registered
// before this call can answer without them. The Group keeps a plain pointer to this App, which has
// to outlive it.
Group App::MakeGroup(std::string_view prefix, std::vector<Handler> middleware) {
  for (auto& h : middleware) Use(prefix, std::move(h));
  return Group(*this, std::string(TrimTrailingSlash(prefix)));
}

void App::LimitBody(std::string_view path, std::size_t bytes,
                    std::function<bool(const HeadReader&)> admit) {
  if (setupError_) return;
  auto pattern = Pattern::Parse(path);
  if (!pattern) {
    setupError_ = pattern.error();
    return;
  }
  bodyLimits_.push_back(BodyBound{std::move(*pattern), bytes, std::move(admit)});
  // Only ever grows, so it stays an upper bound for whatever BodyLimit can return.
  largestBodyLimit_ = std::max(largestBodyLimit_, bytes);
}

std::size_t App::BodyLimit(std::string_view target, const HeadReader& head) const {
  const std::size_t general = config_.bodyLimit;
  if (bodyLimits_.empty()) return general;
  const std::string_view path = target.substr(0, target.find('?'));
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t lowest = general;
  std::size_t raised = 0;
  for (const BodyBound& b : bodyLimits_) {
    if (b.bytes == general || !b.pattern.Match(path, params)) continue;
    if (b.bytes < general) {
      lowest = std::min(lowest, b.bytes);
    } else if (!b.admit || (head && b.admit(head))) {
      // A bound with an admit needs a head to judge, so a caller that passes none gets no raise
      // from it.
      raised = std::max(raised, b.bytes);
    }
  }
  // A lower bound beats every raise: with a general limit of 4 MiB, matching bounds of 1 MiB and 8
  // MiB give 1 MiB, and 8 MiB alone gives 8 MiB.
  return lowest < general ? lowest : std::max(general, raised);
}

namespace {
// Joins without doubling or losing the slash: "/admin" and "login" give "/admin/login", "/admin"
// and "/" give "/admin", and "/" with "" gives "/".
std::string JoinPath(std::string_view prefix, std::string_view path) {
  std::string out(prefix == "/" ? "" : prefix);
  if (path.empty() || path == "/") return out.empty() ? "/" : out;
  if (path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}
}  // namespace

void Group::Get(std::string_view p, std::vector<Handler> h) { Add("GET", p, std::move(h)); }
void Group::Post(std::string_view p, std::vector<Handler> h) { Add("POST", p, std::move(h)); }

void Group::All(std::string_view path, std::vector<Handler> handlers) {
  app_->All(JoinPath(prefix_, path), std::move(handlers));
}

void Group::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
  app_->Add(method, JoinPath(prefix_, path), std::move(handlers));
}

void Group::LimitBody(std::string_view path, std::size_t bytes,
                      std::function<bool(const App::HeadReader&)> admit) {
  app_->LimitBody(JoinPath(prefix_, path), bytes, std::move(admit));
}

Group Group::MakeGroup(std::string_view prefix, std::vector<Handler> middleware) {
  return app_->MakeGroup(JoinPath(prefix_, prefix), std::move(middleware));
}

namespace {
// Lets next, which is no coroutine, return an error as an awaitable. The error is taken by value
// because the body starts only when awaited, after the caller's temporary is gone.
boost::asio::awaitable<Result<void>> Failed(Error err) { co_return Fail(std::move(err)); }
}  // namespace

// Not a coroutine itself: it hands back the next handler's own awaitable, so a chain of
// middleware costs one coroutine frame per handler and none for the table.
boost::asio::awaitable<Result<void>> App::next(Ctx& c) const {
  std::size_t start = 0;
  if (c.started_) {
    const Route& current = routes_[c.route_];
    // Handlers of one route run first: for {a, b}, Next in a runs b, and Next in b searches from
    // the following route.
    if (c.handler_ + 1 < current.handlers.size()) {
      ++c.handler_;
      return current.handlers[c.handler_](c);
    }
    start = c.route_ + 1;
  }
  c.started_ = true;

  const std::string& method = c.Method();
  const bool getLike = method == "GET" || method == "HEAD";
  std::vector<std::pair<std::string, std::string>> params;
  for (std::size_t i = start; i < routes_.size(); ++i) {
    const Route& r = routes_[i];
    bool hit = false;
    switch (r.kind) {
      case Route::Kind::kMiddleware:
        hit = r.pattern.MatchPrefix(c.path_);
        params.clear();
        break;
      case Route::Kind::kMount:
        hit = getLike && r.pattern.MatchPrefix(c.path_);
        params.clear();
        break;
      case Route::Kind::kEndpoint:
        hit = r.method == method && r.pattern.Match(c.path_, params);
        break;
    }
    if (!hit) continue;
    // The position is stored before the call, because a handler that is a plain function runs its
    // body right there and may call Next at once.
    c.route_ = i;
    c.handler_ = 0;
    if (r.kind == Route::Kind::kEndpoint) c.params_ = std::move(params);
    return r.handlers.front()(c);
  }

  // Nothing left: 405 when the path exists for other methods, else 404.
  std::vector<std::string_view> allowed;
  for (const Route& r : routes_) {
    if (r.kind != Route::Kind::kEndpoint || !r.pattern.Match(c.path_, params)) continue;
    if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end()) {
      allowed.push_back(r.method);
    }
  }
  // When the request's own method is in the list, its endpoint has already run and passed on, so
  // the answer is 404 and not 405.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), method) == allowed.end()) {
    std::string allow;
    for (std::string_view m : KnownMethods()) {
      if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) continue;
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    c.Set("Allow", allow);
    return Failed(NewError(405));
  }
  return Failed(NewError(404, fmt::format("Cannot {} {}", method, c.path_)));
}

// Repeats the matching rules of next and has to change with them. Middleware does not count, even
// where it would answer by itself.
bool App::Routes(std::string_view method, std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  const bool getLike = method == "GET" || method == "HEAD";
  std::vector<std::pair<std::string, std::string>> params;
  for (const Route& r : routes_) {
    if (r.kind == Route::Kind::kEndpoint && r.method == method && r.pattern.Match(path, params)) {
      return true;
    }
    if (r.kind == Route::Kind::kMount && getLike && r.pattern.MatchPrefix(path)) return true;
  }
  return false;
}

namespace {

// The pointer must not be null: rethrow_exception requires a real exception.
Error FromException(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return Error(ex.what());
  } catch (...) {
    return Error("unknown failure");
  }
}

// What `start()` gives, or its exception (thrown when starting or while awaited) as an error.
template <class Start>
boost::asio::awaitable<Result<void>> Guarded(Start start) {
  std::exception_ptr failure;
  try {
    co_return co_await start();
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Fail(FromException(failure));
}

void DefaultContentType(Response& res) {
  if (res.headers.find("Content-Type") == res.headers.end() && res.Header("Content-Type").empty()) {
    res.headers.set("Content-Type", "text/plain; charset=utf-8");
  }
}

}  // namespace

boost::asio::awaitable<void> App::finish(Ctx& c, Result<void> r) const {
  // A refused header fails a request that otherwise succeeded: it was never written.
  if (r && c.headerError_) r = Fail(*c.headerError_);
  if (!r) {
    // A copy in this frame, since the handler gets a reference and may suspend.
    const Error err = r.error();
    auto handled = co_await Guarded([&] { return config_.errorHandler(c, err); });
    // When the handled error is the refused header itself, the handler's answer stands; a header
    // refused while handling another error turns the answer into a failure.
    if (handled && c.headerError_ && !Is(err, *c.headerError_)) handled = Fail(*c.headerError_);
    // The error handler is not asked twice: the answer is 500 whatever status the first error had.
    if (!handled) {
      c.ResetResponse();
      c.Status(500);
      c.Type("text/plain; charset=utf-8");
      (void)c.SendString(ReasonPhrase(500));
    }
  }
  DefaultContentType(c.res_);
}

boost::asio::awaitable<Response> App::Handle(Request req) const {
  Ctx c(*this, std::move(req));
  // The guard is written out here rather than through Guarded: one coroutine frame less on
  // every request.
  Result<void> r;
  std::exception_ptr failure;
  try {
    r = co_await c.Next();
  } catch (...) {
    // co_await is not allowed inside a catch block, so the exception is kept and finish is awaited
    // further down.
    failure = std::current_exception();
  }
  if (failure) r = Fail(FromException(std::move(failure)));
  if (r && !c.headerError_) {
    DefaultContentType(c.res_);  // the common case needs no further frame
  } else {
    co_await finish(c, std::move(r));
  }
  co_return std::move(c.res_);
}

boost::asio::awaitable<Response> App::HandleRefusal(int code, Request req) const {
  Ctx c(*this, std::move(req));
  co_await finish(c, Fail(NewError(code)));
  // Set after finish, so nothing the error handler or the fallback does to the response can undo
  // it.
  c.res_.close = true;
  co_return std::move(c.res_);
}

}  // namespace folionet::platform::http
