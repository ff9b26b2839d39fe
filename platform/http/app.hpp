#pragma once

// App: the route table and the server. Routes are tried in registration order; fixed
// path parts match without regard to case, a trailing "/" is not significant, and
// ":name" parameters may carry a constraint: ":id<int>" or ":lang<regex(^en$)>".
// Every GET route also answers HEAD (the body is dropped on the wire).
//
// Serving model. A fixed set of serving threads (one per CPU the process may run on), each
// with its own event loop; a connection lives on one thread from accept to close. Handlers
// and middleware are coroutines on that thread and must never block it: anything that waits
// (a timer, the database, a pool slot, mail) is awaited, and CPU-heavy work is awaited on a
// worker pool. No lock is ever held across a co_await.
//
// A handler answers through its Ctx:
//
//   app.Get("/hello/:name", {[](http::Ctx& c) -> asio::awaitable<Result<void>> {
//     co_return c.SendString(fmt::format("hello {}", c.Params("name")));
//   }});
//
// Middleware hands the request on with `co_await c.Next()` and may post-process the answer:
//
//   app.Use([](http::Ctx& c) -> asio::awaitable<Result<void>> {
//     auto r = co_await c.Next();
//     c.Set("X-Status", std::to_string(c.StatusCode()));
//     co_return r;
//   });
//
// An awaitable dependency suspends the request, not the thread. Keep what the coroutine
// needs in its own frame: a lambda's captures live in the route table, so pass shared state
// as arguments of a coroutine function rather than capturing it in a coroutine lambda:
//
//   asio::awaitable<Result<void>> ShowArticle(std::shared_ptr<Repo> repo, http::Ctx& c) {
//     auto article = co_await repo->Get(c.Context(), c.Params("id"));  // suspends here
//     if (!article) co_return Fail(article.error());  // to the error handler
//     co_return c.SendString(article->title);
//   }
//   app.Get("/article/:id<int>", {[repo](http::Ctx& c) { return ShowArticle(repo, c); }});
//
// A dependency that is saturated returns platform::Unavailable: the default error handler
// answers it with 503 and Retry-After.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/request_metrics.hpp"
#include "platform/http/route.hpp"
#include "platform/http/trusted_proxies.hpp"
#include "platform/http/views.hpp"

namespace folionet::platform::http {

class AccessLog;

// Decides the answer for an error returned by a handler or raised by the server.
using ErrorHandler = std::function<boost::asio::awaitable<Result<void>>(Ctx&, const Error&)>;

// The default: the error's status (StatusOf) with its text as plain-text body, and
// Retry-After for a saturated resource.
[[nodiscard]] boost::asio::awaitable<Result<void>> DefaultErrorHandler(Ctx& c, const Error& err);

struct Config {
  std::string appName;
  bool disableStartupMessage = true;
  std::shared_ptr<Views> views;  // may be null: Render then fails
  ErrorHandler errorHandler = DefaultErrorHandler;
  std::size_t bodyLimit = 4 * 1024 * 1024;
  std::size_t headLimit = 4096;
  std::size_t concurrency = 262144;
  // Open connections from one client address; a new one past this is closed at once.
  std::size_t connectionsPerAddress = 256;
  // Serving threads: one per CPU the process may run on (its affinity mask) when 0.
  unsigned threads = 0;
  // The head of a request must arrive within this time of its first byte.
  std::chrono::nanoseconds headTimeout = std::chrono::seconds(30);
  // A body must keep arriving: no longer than this without a byte.
  std::chrono::nanoseconds bodyTimeout = std::chrono::seconds(30);
  // And it must arrive whole within this time of its first byte, however steadily it comes.
  std::chrono::nanoseconds bodyWholeTimeout = std::chrono::seconds(60);
  // A connection waiting for its next request is closed after this long.
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(75);
  // A response that makes no write progress for this long is abandoned.
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(60);
  // After Shutdown, requests in flight get this long to finish.
  std::chrono::nanoseconds shutdownTimeout = std::chrono::seconds(10);
  // One record per request when set; flushed before Listen returns.
  std::shared_ptr<AccessLog> accessLog;
  // Peers whose X-Forwarded-For names the client (Ctx::IP, the access log); none by default.
  // The per-address connection cap counts TCP peers whatever this says.
  TrustedProxies trustedProxies;
};

class Group;

class App {
 public:
  explicit App(Config config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] const Config& Settings() const { return config_; }
  // The answers the server has sent, counted by its serving threads.
  [[nodiscard]] const RequestMetrics& Requests() const { return requests_; }

  // Middleware for every path and method.
  void Use(Handler h);
  // Middleware for the paths under `prefix` ("/admin" covers "/admin" and "/admin/...").
  void Use(std::string_view prefix, Handler h);

  // A bad pattern or a route without a handler is not added; the first such mistake is kept
  // and returned by Check() and Listen(), so start-up fails with it.
  void Get(std::string_view path, std::vector<Handler> handlers);  // GET and HEAD
  void Head(std::string_view path, std::vector<Handler> handlers);
  void Post(std::string_view path, std::vector<Handler> handlers);
  void Put(std::string_view path, std::vector<Handler> handlers);
  void Delete(std::string_view path, std::vector<Handler> handlers);
  void Patch(std::string_view path, std::vector<Handler> handlers);
  void Options(std::string_view path, std::vector<Handler> handlers);
  void Connect(std::string_view path, std::vector<Handler> handlers);
  void Trace(std::string_view path, std::vector<Handler> handlers);
  // The nine methods.
  void All(std::string_view path, std::vector<Handler> handlers);
  void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);

  // A handler for GET and HEAD under `prefix` that passes on like middleware: it does not
  // make other methods' requests a 405.
  void Mount(std::string_view prefix, Handler h);

  // Routes under `prefix`, with `middleware` run for every request under it.
  [[nodiscard]] Group MakeGroup(std::string_view prefix, std::vector<Handler> middleware = {});

  // A header of the request's head as the server has read it, before any of the body; ""
  // when absent.
  using HeadReader = std::function<std::string_view(std::string_view header)>;

  // Bodies sent to `path` (any method, matched as a route's path is) hold at most `bytes`.
  // The server refuses a larger one with 413 as it does past `bodyLimit`: unread when its
  // Content-Length says so, else once the chunks pass it. A bound below `bodyLimit` holds for
  // every request (the smallest, where several match); one above it only for the requests
  // whose head `admit` accepts (any, without `admit`), the others keeping `bodyLimit`, so that
  // a large body is read only from whom it is meant for.
  void LimitBody(std::string_view path, std::size_t bytes,
                 std::function<bool(const HeadReader&)> admit = {});
  // The most the server reads of a body sent to `target` with the head `head` reads.
  [[nodiscard]] std::size_t BodyLimit(std::string_view target, const HeadReader& head = {}) const;
  // The most the server reads of any body: what it allows until the head names the route.
  [[nodiscard]] std::size_t LargestBodyLimit() const { return largestBodyLimit_; }

  // The first mistake in the route table, if any.
  [[nodiscard]] Result<void> Check() const;

  // Runs one request through the table and the error handler, on the caller's executor.
  [[nodiscard]] boost::asio::awaitable<Response> Handle(Request req) const;
  // Whether a route takes `method` on `target`: an endpoint for that method, or a mount for
  // GET and HEAD. The server reads no body that nothing would take.
  [[nodiscard]] bool Routes(std::string_view method, std::string_view target) const;
  // The answer to a request the server refused before routing (413, 431, 400).
  [[nodiscard]] boost::asio::awaitable<Response> HandleRefusal(int code, Request req) const;

  // Serves on `address` (":8080", port 0 lets the system choose) until Shutdown. The calling
  // thread is one of the serving threads. `onListening` gets the bound port once the socket
  // listens. Fails when it cannot listen, and with the failure of the accept loop should it
  // ever fail.
  [[nodiscard]] Result<void> Listen(std::string_view address,
                                    std::function<void(std::uint16_t)> onListening = {});

  // Stops accepting, closes idle connections, lets requests in flight finish for up to
  // `shutdownTimeout` and then makes Listen return. Safe from any thread, before Listen too.
  void Shutdown();

 private:
  friend class Ctx;
  friend class Group;
  struct Serving;

  void addRoute(Route::Kind kind, std::string_view method, std::string_view path,
                std::vector<Handler> handlers);
  [[nodiscard]] boost::asio::awaitable<Result<void>> next(Ctx& c) const;
  [[nodiscard]] boost::asio::awaitable<void> finish(Ctx& c, Result<void> r) const;

  Config config_;
  std::vector<Route> routes_;
  struct BodyBound {
    Pattern pattern;
    std::size_t bytes;
    std::function<bool(const HeadReader&)> admit;
  };
  std::vector<BodyBound> bodyLimits_;
  std::size_t largestBodyLimit_ = 0;
  std::optional<Error> setupError_;
  // Counted while serving, which the table's const side does.
  mutable RequestMetrics requests_;

  std::mutex servingMu_;  // guards serving_ and stopRequested_ (never held across a wait)
  Serving* serving_ = nullptr;
  bool stopRequested_ = false;
};

class Group {
 public:
  void Get(std::string_view path, std::vector<Handler> handlers);
  void Post(std::string_view path, std::vector<Handler> handlers);
  void All(std::string_view path, std::vector<Handler> handlers);
  void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);
  [[nodiscard]] Group MakeGroup(std::string_view prefix, std::vector<Handler> middleware = {});
  void LimitBody(std::string_view path, std::size_t bytes,
                 std::function<bool(const App::HeadReader&)> admit = {});

 private:
  friend class App;
  Group(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}
  App* app_;
  std::string prefix_;
};

// The nine methods the server knows, in the order of the Allow header.
[[nodiscard]] const std::vector<std::string_view>& KnownMethods();

}  // namespace folionet::platform::http
