#include "tests/http_client/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace folionet::tests {

using platform::Fail;
using platform::Result;

std::string HttpResponse::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Result<Connection> Connection::Open(std::uint16_t port) { return OpenFrom("", port); }

Result<Connection> Connection::OpenFrom(const std::string& source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  if (!source.empty()) {
    // The port stays 0, so the kernel picks a free one and only the source address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      // Kept before close(), which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return Fail("bind " + source + ": " + why);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Fail("connect: " + why);
  }
  return Connection(fd);
}

// The moved-from object is left with -1, so its destructor closes nothing and the descriptor keeps
// a single owner.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      readWait_(other.readWait_) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
    // closed connection return an error instead of raising SIGPIPE, which would end the test
    // process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return Fail(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> Connection::fill() {
  pollfd p{fd_, POLLIN, 0};
  // The wait starts afresh on each call, so readWait_ bounds the gap between arrivals, not the
  // time for a whole response.
  if (::poll(&p, 1, static_cast<int>(readWait_.count())) <= 0) return Fail("read: timed out");
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0) return Fail(std::string("read: ") + std::strerror(errno));
  if (n == 0) return Fail("read: connection closed");
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return {};
}

Result<HttpResponse> Connection::Read(bool head) {
  std::size_t end;
  // Searches the whole buffer after each fill, so a blank line split between two chunks is still
  // found.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (auto r = fill(); !r) return Fail(r.error());
  }
  const std::string headText = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);

  HttpResponse res;
  std::size_t lineEnd = headText.find("\r\n");
  const std::string statusLine = headText.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters: the code starts at index 9 and is three long.
  if (statusLine.size() < 12) return Fail("bad status line: " + statusLine);
  res.status = std::stoi(statusLine.substr(9, 3));
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    // The last header line has no line break after it in headText, so npos here means "take the
    // rest" and ends the loop.
    lineEnd = headText.find("\r\n", start);
    const std::string line =
        headText.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    res.headers.emplace(std::move(name), std::move(value));
  }
  // These answers carry no body even if they state a Content-Length; waiting for one would time
  // out.
  if (head || res.status == 204 || res.status == 304) return res;
  const std::size_t length =
      res.Has("content-length") ? std::stoul(res.Header("content-length")) : 0;
  while (buffer_.size() < length) {
    if (auto r = fill(); !r) return Fail(r.error());
  }
  res.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return res;
}

Result<void> Connection::AwaitData() {
  if (!buffer_.empty()) return {};
  return fill();
}

void Connection::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

bool Connection::ClosedByPeer(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would then wait forever. The deadline is
    // fixed, so a server that keeps sending cannot extend it.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;  // orderly close or reset
  }
}

bool Connection::OpenUntil(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return left.count() <= 0 || !ClosedByPeer(left);
}

Result<HttpResponse> Send(std::uint16_t port, const HttpRequest& r) {
  auto conn = Connection::OpenFrom(r.from, port);
  if (!conn) return Fail(conn.error());
  std::string req =
      fmt::format("{} {} HTTP/1.1\r\nHost: blog.test\r\nConnection: close\r\n", r.method, r.path);
  for (const auto& h : r.headers) req += h + "\r\n";
  if (r.method == "POST") {
    req += fmt::format("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n",
                       r.body.size());
  }
  req += "\r\n" + r.body;
  if (auto sent = conn->Send(req); !sent) return Fail(sent.error());
  conn->SetReadWait(r.readWait);
  auto res = conn->Read(r.method == "HEAD");
  if (!res) return Fail(r.method + " " + r.path + ": " + res.error().Text());
  return res;
}

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&k, &v}) {
      for (const unsigned char ch : *part) {
        if (std::isalnum(ch) != 0 || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
          out += static_cast<char>(ch);
        } else {
          out += fmt::format("%{:02X}", ch);
        }
      }
      if (part == &k) out += '=';
    }
  }
  return out;
}

// Each line in `extraHeaders` must bring its own "\r\n"; the format adds only the blank line that
// ends the head.
Result<HttpResponse> Get(std::uint16_t port, std::string_view path, std::string_view extraHeaders) {
  auto c = Connection::Open(port);
  if (!c) return Fail(c.error());
  if (auto r =
          c->Send(fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n{}\r\n", path, extraHeaders));
      !r) {
    return Fail(r.error());
  }
  return c->Read();
}

}  // namespace folionet::tests
