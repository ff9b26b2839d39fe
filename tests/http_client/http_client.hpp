#pragma once

// A deliberately plain HTTP/1.1 client over a POSIX socket for tests: it sends exactly the
// bytes it is given, so tests can speak malformed or oversized requests too.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::tests {

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  [[nodiscard]] bool Has(const std::string& name) const { return headers.count(name) > 0; }
  // The first value of `name` (lower case), "" when absent.
  [[nodiscard]] std::string Header(const std::string& name) const;
};

class Connection {
 public:
  // Connects to 127.0.0.1:port.
  [[nodiscard]] static platform::Result<Connection> Open(std::uint16_t port);
  // The same from another loopback address ("127.0.0.2"), as a second client host would.
  [[nodiscard]] static platform::Result<Connection> OpenFrom(const std::string& source,
                                                             std::uint16_t port);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  [[nodiscard]] platform::Result<void> Send(std::string_view bytes);
  // Reads one response; `head` for the answer to a HEAD request (no body follows).
  [[nodiscard]] platform::Result<HttpResponse> Read(bool head = false);
  // Returns once some bytes of an answer have arrived (they stay for Read).
  [[nodiscard]] platform::Result<void> AwaitData();
  // Says the client will send nothing more (a half close); answers can still be read.
  void CloseWrite();
  // True when the server closes the connection within `wait`.
  [[nodiscard]] bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // False when the server closes the connection before `until`: a read waits until then and
  // must come back with nothing. Taken from before the client did what starts the server's
  // clock, `until` makes a check that a client running late only shortens, never fails.
  [[nodiscard]] bool OpenUntil(std::chrono::steady_clock::time_point until);
  // How long a read waits for the next bytes before it fails (10 s unless set): longer for
  // answers that wait on a bound of the server's own.
  void SetReadWait(std::chrono::milliseconds wait) { readWait_ = wait; }

 private:
  explicit Connection(int fd) : fd_(fd) {}
  [[nodiscard]] platform::Result<void> fill();
  int fd_;
  std::string buffer_;
  std::chrono::milliseconds readWait_{10000};
};

// A request as most tests of the server binary send it: "Host: blog.test", "Connection:
// close", the given header lines, and for a POST `body` as a urlencoded form.
struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::string> headers;           // whole lines, "Name: value"
  std::string body;                           // an urlencoded form, for POST
  std::string from;                           // the connection's source address; any when empty
  std::chrono::milliseconds readWait{10000};  // for each part of the answer, as SetReadWait
};

// `r` on a connection of its own, and its answer.
[[nodiscard]] platform::Result<HttpResponse> Send(std::uint16_t port, const HttpRequest& r);

// The fields as a urlencoded form, every byte but letters, digits and -._~ percent-encoded.
[[nodiscard]] std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

// One request on a fresh connection: "GET /x HTTP/1.1" with the given extra header lines.
[[nodiscard]] platform::Result<HttpResponse> Get(std::uint16_t port, std::string_view path,
                                                 std::string_view extraHeaders = {});

}  // namespace folionet::tests
