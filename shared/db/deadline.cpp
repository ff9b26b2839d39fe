#include "shared/db/deadline.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace folionet::shared::db {

namespace {

using Clock = Deadline::Clock;

// The watching thread sweeps at least this often, so a deadline armed later than its next
// wake-up needs no wake-up of its own.
constexpr auto kSweepInterval = std::chrono::seconds(1);

struct List {
  std::mutex mu;
  Deadline* head = nullptr;
};

}  // namespace

class Watchdog {
 public:
  // Made on first use and kept to the end of the process, its thread with it.
  static Watchdog& Get() {
    static Watchdog* const w = new Watchdog();
    return *w;
  }

  void Arm(Deadline& d) {
    thread_local const std::size_t mine = next_.fetch_add(1) % kLists;
    List& list = lists_[mine];
    d.list_ = &list;
    {
      const std::lock_guard lock(list.mu);
      d.next_ = list.head;
      if (list.head != nullptr) list.head->prev_ = &d;
      list.head = &d;
    }
    if (d.at_.time_since_epoch().count() < nextWake_.load(std::memory_order_acquire)) {
      const std::lock_guard lock(mu_);
      requested_ = std::min(requested_, d.at_);
      if (d.at_ < wake_) {
        wake_ = d.at_;
        nextWake_.store(wake_.time_since_epoch().count(), std::memory_order_release);
        cv_.notify_one();
      }
    }
  }

  static void Disarm(Deadline& d) {
    List& list = *static_cast<List*>(d.list_);
    const std::lock_guard lock(list.mu);
    if (d.prev_ != nullptr) {
      d.prev_->next_ = d.next_;
    } else {
      list.head = d.next_;
    }
    if (d.next_ != nullptr) d.next_->prev_ = d.prev_;
  }

  static void Watch(Deadline& d, int fd) {
    List& list = *static_cast<List*>(d.list_);
    const std::lock_guard lock(list.mu);
    d.fd_ = fd;
    // Expired before it had a socket: shut this one down too.
    if (d.expired_.load(std::memory_order_relaxed) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  static constexpr std::size_t kLists = 16;

  Watchdog() : wake_(Clock::now() + kSweepInterval) {
    nextWake_.store(wake_.time_since_epoch().count());
    std::thread([this] { run(); }).detach();
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (Clock::now() < wake_) cv_.wait_until(lock, wake_);
      // While sweeping, every newly armed deadline reports itself.
      wake_ = requested_ = Clock::time_point::max();
      nextWake_.store(Clock::time_point::max().time_since_epoch().count(),
                      std::memory_order_release);
      lock.unlock();
      const auto now = Clock::now();
      auto earliest = now + kSweepInterval;
      for (List& list : lists_) {
        const std::lock_guard guard(list.mu);
        for (Deadline* d = list.head; d != nullptr; d = d->next_) {
          if (d->expired_.load(std::memory_order_relaxed)) continue;
          if (now >= d->at_) {
            d->expired_.store(true, std::memory_order_release);
            // Under the list's lock: the operation, and so its socket, is still there.
            if (d->fd_ >= 0) ::shutdown(d->fd_, SHUT_RDWR);
          } else {
            earliest = std::min(earliest, d->at_);
          }
        }
      }
      lock.lock();
      wake_ = std::min(earliest, requested_);
      nextWake_.store(wake_.time_since_epoch().count(), std::memory_order_release);
    }
  }

  std::array<List, kLists> lists_;
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point wake_;                                     // under mu_
  Clock::time_point requested_ = Clock::time_point::max();     // under mu_: armed while sweeping
  std::atomic<Clock::rep> nextWake_{0};                        // wake_, readable without the lock
};

Deadline::Deadline(Clock::time_point at) : at_(at) { Watchdog::Get().Arm(*this); }

Deadline::~Deadline() { Watchdog::Disarm(*this); }

void Deadline::Watch(int fd) {
  if (fd != fd_) Watchdog::Watch(*this, fd);
}

}  // namespace folionet::shared::db
