#include "platform/http/testing.hpp"

#include <future>
#include <string_view>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace folionet::platform::http {

// run returns once no work is left, so get does not block; it rethrows what the handler threw.
Response HandleNow(const App& app, Request req) {
  boost::asio::io_context ioc(1);
  auto answer = boost::asio::co_spawn(ioc, app.Handle(std::move(req)), boost::asio::use_future);
  ioc.run();
  return answer.get();
}

namespace {
// Takes the pointer by value, so the coroutine frame keeps the function alive even if the Handler
// is destroyed first.
boost::asio::awaitable<Result<void>> Call(
    std::shared_ptr<const std::function<Result<void>(Ctx&)>> f, Ctx& c) {
  co_return (*f)(c);
}
}  // namespace

Handler Answer(std::function<Result<void>(Ctx&)> f) {
  auto shared = std::make_shared<const std::function<Result<void>(Ctx&)>>(std::move(f));
  return [shared](Ctx& c) { return Call(shared, c); };
}

std::string HeadOfSize(std::size_t size, bool longLine) {
  const std::string end = "Host: x\r\n\r\n";
  std::string head = longLine ? "GET /hello?q=" : "GET /hello HTTP/1.1\r\n";
  if (longLine) {
    head.append(size - head.size() - std::string_view(" HTTP/1.1\r\n").size() - end.size(), 'a');
    head += " HTTP/1.1\r\n";
  } else {
    for (int i = 0; size - head.size() - end.size() > 80; ++i) {
      head += fmt::format("X-Pad-{:03}: {}\r\n", i, std::string(26, 'v'));
    }
    head += "X-Last: " + std::string(size - head.size() - end.size() - 10, 'v') + "\r\n";
  }
  return head + end;
}

ServeInBackground::ServeInBackground(App& app) : app_(app) {
  std::promise<std::uint16_t> bound;
  auto port = bound.get_future();
  thread_ = std::thread([this, &bound] {
    bool told = false;
    result_ = app_.Listen("127.0.0.1:0", [&](std::uint16_t p) {
      told = true;
      bound.set_value(p);
    });
    // Without this, a Listen that ends before it binds would leave the constructor waiting; Port
    // is then 0.
    if (!told) bound.set_value(0);
  });
  port_ = port.get();
}

ServeInBackground::~ServeInBackground() { (void)Stop(); }

// Shutdown must come first, or join would wait for a server still running. result_ is written by
// that thread, so it is read only after the join. A second call skips the join.
Result<void> ServeInBackground::Stop() {
  app_.Shutdown();
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace folionet::platform::http
