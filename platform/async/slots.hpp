#pragma once

// Slots: a fixed number of uses of a shared resource (connections of a pool, say). Acquire()
// hands out a free slot at once, or suspends the calling coroutine until one is released.
// Waiting is bounded twice: at most `maxWaiters` coroutines wait, each at most `maxWait`;
// past either bound Acquire fails with platform::Unavailable, which the HTTP layer answers
// with 503. No thread ever blocks here; the lock guards only the counters and the queue.
//
// A waiter resumes on its own executor, which should be a serial one (a serving thread's
// io_context or a strand). Slots must outlive every Lease and every waiting coroutine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/base/error.hpp"

namespace folionet::platform::async {

class Slots {
 public:
  Slots(std::size_t slots, std::size_t maxWaiters, std::chrono::nanoseconds maxWait);
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Holds one slot; gives it back (to the longest waiter, if any) when destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }
    // Gives the slot back now.
    void Release();
    [[nodiscard]] bool Held() const { return owner_ != nullptr; }

   private:
    friend class Slots;
    explicit Lease(Slots* owner) : owner_(owner) {}
    Slots* owner_ = nullptr;
  };

  [[nodiscard]] boost::asio::awaitable<Result<Lease>> Acquire();
  // A free slot at once, or none; never waits.
  [[nodiscard]] std::optional<Lease> TryAcquire();

  // Figures for tests and metrics.
  [[nodiscard]] std::size_t Free() const;
  [[nodiscard]] std::size_t Waiting() const;
  // Waits that ended at maxWait without a slot, since the start.
  [[nodiscard]] std::uint64_t TimedOut() const;

 private:
  struct Waiter;
  void release();

  const std::size_t maxWaiters_;
  const std::chrono::nanoseconds maxWait_;
  mutable std::mutex mu_;
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::uint64_t timedOut_ = 0;
};

}  // namespace folionet::platform::async
