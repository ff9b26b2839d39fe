#pragma once

// A crowd of slow senders from 127.0.0.1: each connection sends a POST head announcing a large
// body, then a body byte now and then. The crowd lets go of every connection the server closes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace folionet::tests {

class SlowBodies {
 public:
  SlowBodies(std::uint16_t port, std::string path);
  ~SlowBodies();
  SlowBodies(const SlowBodies&) = delete;
  SlowBodies& operator=(const SlowBodies&) = delete;

  // Opens one more connection and sends its head and a first body byte. False when it could
  // not even connect (out of descriptors with none closed by the server within a second).
  bool Add();
  // A body byte on every connection still open.
  void Trickle();
  // Lets go of the connections the server has closed, waiting up to `waitMs` for the first.
  std::size_t Reap(int waitMs);
  // Connections still open as far as the crowd has seen.
  [[nodiscard]] std::size_t Held() const { return open_.size(); }

 private:
  int connect();

  std::uint16_t port_;
  std::string head_;
  int epoll_;
  std::unordered_set<int> open_;
  std::size_t added_ = 0;
};

}  // namespace folionet::tests
