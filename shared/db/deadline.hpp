#pragma once

// The deadline of one database operation in progress. One thread of the process watches all
// of them and shuts the socket of an operation past its deadline down, so the client library's
// call ends at once with a lost connection. Arming and disarming one is a short lock of one of
// a few lists (by thread): no timer, no system call, nothing that waits. The watching thread
// wakes at the earliest deadline, and at least once a second.

#include <atomic>
#include <chrono>

namespace folionet::shared::db {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point at);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The socket to shut down past the deadline (-1: none yet).
  void Watch(int fd);
  [[nodiscard]] bool Expired() const { return expired_.load(std::memory_order_acquire); }
  [[nodiscard]] Clock::time_point At() const { return at_; }

 private:
  friend class Watchdog;
  const Clock::time_point at_;
  int fd_ = -1;
  std::atomic<bool> expired_{false};
  void* list_ = nullptr;
  Deadline* prev_ = nullptr;
  Deadline* next_ = nullptr;
};

}  // namespace folionet::shared::db
