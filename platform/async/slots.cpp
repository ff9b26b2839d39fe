/*
 * Counts free slots and queues the coroutines that find none. A released slot goes straight to the
 * front waiter under mu_ without passing through free_, so a newcomer cannot take it in between.
 * Each waiter sleeps on its own timer, which ends by expiry or by a cancel posted from release();
 * on waking, the granted flag decides the outcome, not the timer's error code.
 */
#include "platform/async/slots.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/unavailable.hpp"

namespace folionet::platform::async {

namespace asio = boost::asio;

struct Slots::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool granted = false;  // under mu_: a released slot was handed to this waiter
  bool done = false;     // under mu_: left the queue (granted or gave up)
};

Slots::Slots(std::size_t slots, std::size_t maxWaiters, std::chrono::nanoseconds maxWait)
    : maxWaiters_(maxWaiters), maxWait_(maxWait), free_(slots) {}

Slots::Lease& Slots::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The slot already held goes back first; overwriting owner_ would lose it for good.
    Release();
    owner_ = o.owner_;
    o.owner_ = nullptr;
  }
  return *this;
}

void Slots::Lease::Release() {
  if (owner_ != nullptr) {
    owner_->release();
    owner_ = nullptr;
  }
}

void Slots::release() {
  std::shared_ptr<Waiter> next;
  {
    const std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    // Set in the same locked step as the pop, so a waiter timing out meanwhile finds itself either
    // still queued or the owner of a slot.
    next->granted = true;
    next->done = true;
  }
  // The timer belongs to the waiter's executor: wake it there.
  auto ex = next->timer.get_executor();
  // On a serial executor the post also runs after the waiter has suspended, even if the release
  // came right after it queued; a cancel before async_wait would wake nobody.
  asio::post(ex, [w = std::move(next)] { w->timer.cancel(); });
}

asio::awaitable<Result<Slots::Lease>> Slots::Acquire() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    const std::lock_guard lock(mu_);
    if (free_ > 0) {
      --free_;
      co_return Lease(this);
    }
    if (waiters_.size() >= maxWaiters_) {
      co_return Fail(Unavailable("too many requests waiting for a free slot"));
    }
    waiter = std::make_shared<Waiter>(ex);
    waiters_.push_back(waiter);
  }

  // Leaves the queue if the coroutine is destroyed while waiting (the loop shutting down),
  // and gives back a slot that was granted but never taken.
  struct Guard {
    Slots& s;
    std::shared_ptr<Waiter>& w;
    bool taken = false;
    ~Guard() {
      if (taken) return;
      bool giveBack = false;
      {
        const std::lock_guard lock(s.mu_);
        if (w->granted) {
          giveBack = true;
        } else if (!w->done) {
          w->done = true;
          s.waiters_.erase(std::remove(s.waiters_.begin(), s.waiters_.end(), w), s.waiters_.end());
        }
      }
      // release() locks mu_ itself and the mutex is not recursive, so this waits until the block
      // above has ended.
      if (giveBack) s.release();
    }
  } guard{*this, waiter};

  waiter->timer.expires_after(maxWait_);
  (void)co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  {
    const std::lock_guard lock(mu_);
    // A grant may land just as the timer expires; it wins, and the slot is kept.
    if (!waiter->granted) {
      waiter->done = true;
      waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
      guard.taken = true;
      ++timedOut_;
      co_return Fail(Unavailable("timed out waiting for a free slot"));
    }
  }
  // From here the Lease owns the slot; without this the guard would release it a second time.
  guard.taken = true;
  co_return Lease(this);
}

std::optional<Slots::Lease> Slots::TryAcquire() {
  const std::lock_guard lock(mu_);
  if (free_ == 0) return std::nullopt;
  --free_;
  return Lease(this);
}

std::size_t Slots::Free() const {
  const std::lock_guard lock(mu_);
  return free_;
}

std::size_t Slots::Waiting() const {
  const std::lock_guard lock(mu_);
  return waiters_.size();
}

std::uint64_t Slots::TimedOut() const {
  const std::lock_guard lock(mu_);
  return timedOut_;
}

}  // namespace folionet::platform::async
