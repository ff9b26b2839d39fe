#pragma once

// Helpers for tests that drive an App without a socket.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/http/app.hpp"

namespace folionet::platform::http {

// Runs one request through `app` to its answer on an event loop of its own.
[[nodiscard]] Response HandleNow(const App& app, Request req);

// A handler that answers at once with what `f` does (it cannot pass the request on).
[[nodiscard]] Handler Answer(std::function<Result<void>(Ctx&)> f);

// A GET of "/hello" whose head (request line, headers and the blank line) is exactly `size`
// bytes: a long request line, or a short one and many headers.
[[nodiscard]] std::string HeadOfSize(std::size_t size, bool longLine);

// Serves `app` on 127.0.0.1 and a port the system picks, on threads of its own, from the
// constructor (which returns once the socket listens) until Stop or destruction.
class ServeInBackground {
 public:
  explicit ServeInBackground(App& app);
  ~ServeInBackground();
  ServeInBackground(const ServeInBackground&) = delete;
  ServeInBackground& operator=(const ServeInBackground&) = delete;

  // 0 when the server could not listen (Stop then says why).
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // Shuts the server down and waits for Listen to return; gives what it returned.
  [[nodiscard]] Result<void> Stop();

 private:
  App& app_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  Result<void> result_;
};

}  // namespace folionet::platform::http
