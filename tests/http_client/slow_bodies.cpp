/*
 * Keeps many unfinished POST requests open on one port. Add registers each socket both with epoll
 * and in open_; Trickle writes to those in open_, and Reap closes the ones epoll reports and
 * forgets them.
 */
#include "tests/http_client/slow_bodies.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace folionet::tests {

// The head already carries the first "b", 1 of the 4000000 bytes announced, so the server is left
// waiting for the rest.
SlowBodies::SlowBodies(std::uint16_t port, std::string path)
    : port_(port),
      head_(fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\nb", path)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

SlowBodies::~SlowBodies() {
  for (const int fd : open_) ::close(fd);
  if (epoll_ >= 0) ::close(epoll_);
}

int SlowBodies::connect() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SlowBodies::Add() {
  int fd = connect();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && Reap(1000) > 0) fd = connect();
  if (fd < 0) return false;
  // A send the server has already refused fails; the close shows up in the next Reap.
  (void)::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
  epoll_event ev{};
  // EPOLLIN fires for an answer too, so Reap also drops a connection the server has merely replied
  // on.
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return false;
  }
  open_.insert(fd);
  // Every 64th connection collects closed ones without waiting, so they don't hold descriptors
  // while the crowd grows.
  if (++added_ % 64 == 0) Reap(0);
  return true;
}

void SlowBodies::Trickle() {
  // MSG_DONTWAIT keeps one full send buffer from stalling the whole round.
  for (const int fd : open_) (void)::send(fd, "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::size_t SlowBodies::Reap(int waitMs) {
  std::array<epoll_event, 256> events{};
  std::size_t reaped = 0;
  for (;;) {
    // Only the first wait may block; after a batch of up to 256 the timeout is 0, which drains
    // what is ready and returns.
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                               reaped == 0 ? waitMs : 0);
    if (n <= 0) return reaped;
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      ::close(fd);
      open_.erase(fd);
    }
    reaped += static_cast<std::size_t>(n);
  }
}

}  // namespace folionet::tests
