#pragma once

// App: the route table and the server. Routes are tried in registration order; fixed
// path parts match without regard to case, a trailing "/" is not significant, and
// ":name" parameters may carry a constraint: ":id<int>" or ":lang<regex(^en$)>".
// Every GET route also answers HEAD (the body is dropped on the wire).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/route.hpp"
#include "platform/http/views.hpp"

namespace folionet::platform::http {

// Decides the answer for an error returned by a handler or raised by the server.
using ErrorHandler = std::function<Result<void>(Ctx&, const Error&)>;

// The default: the error's status (StatusOf) with its text as plain-text body.
Result<void> DefaultErrorHandler(Ctx& c, const Error& err);

struct Config {
  std::string appName;
  bool disableStartupMessage = true;
  std::shared_ptr<Views> views;  // may be null: Render then fails
  ErrorHandler errorHandler = DefaultErrorHandler;
  std::size_t bodyLimit = 4 * 1024 * 1024;
  std::size_t headLimit = 4096;
  std::size_t concurrency = 262144;
  // Threads serving connections: one per CPU when 0. While handlers block, more are added
  // (up to maxThreads) so that this many stay free to serve; see ElasticRunner.
  unsigned threads = 0;
  unsigned maxThreads = 1024;
};

class Group;

class App {
 public:
  explicit App(Config config);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] const Config& Settings() const { return config_; }

  // Middleware for every path and method.
  void Use(Handler h);
  // Middleware for the paths under `prefix` ("/admin" covers "/admin" and "/admin/...").
  void Use(std::string_view prefix, Handler h);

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

  // Runs one request through the table and the error handler. Safe to call from many threads.
  [[nodiscard]] Response Handle(Request req) const;
  // The answer to a request the server refused before routing (413, 431, 400).
  [[nodiscard]] Response HandleRefusal(int code, Request req) const;

  // Serves on `address` (":8080", port 0 lets the system choose) until the process ends.
  // `onListening` gets the bound port once the socket listens. Fails when it cannot listen.
  [[nodiscard]] Result<void> Listen(std::string_view address,
                                    std::function<void(std::uint16_t)> onListening = {});

 private:
  friend class Ctx;
  friend class Group;

  void addRoute(Route r);
  Result<void> next(Ctx& c) const;
  void finish(Ctx& c, const Result<void>& r) const;

  Config config_;
  std::vector<Route> routes_;
};

class Group {
 public:
  void Get(std::string_view path, std::vector<Handler> handlers);
  void Post(std::string_view path, std::vector<Handler> handlers);
  void All(std::string_view path, std::vector<Handler> handlers);
  void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);
  [[nodiscard]] Group MakeGroup(std::string_view prefix, std::vector<Handler> middleware = {});

 private:
  friend class App;
  Group(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}
  App* app_;
  std::string prefix_;
};

// The nine methods the server knows, in the order of the Allow header.
[[nodiscard]] const std::vector<std::string_view>& KnownMethods();

}  // namespace folionet::platform::http
