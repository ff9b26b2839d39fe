#pragma once

// SingleFlight: concurrent calls for one key share one run of their work. The first caller
// runs it; the callers that come while it runs suspend until it ends and get a copy of its
// result, value or error. Waiting is bounded twice: at most `maxWaiters` wait on one key, each
// at most `maxWait`; past either bound the call fails with a WaitError (503). No
// thread ever blocks here; the lock guards only the table.
//
// A waiter resumes on its own executor, which should be a serial one (a serving thread's
// io_context or a strand). A waiter whose loop is destroyed (a server giving up after its
// grace) leaves the call with its coroutine, and the end of the run, on whatever thread, posts
// nothing to a loop that has gone (see Lifeline). The SingleFlight must outlive every call.
//
//   SingleFlight<std::shared_ptr<const Page>> flights(4096, std::chrono::seconds(10));
//   auto read = [&]() -> asio::awaitable<Result<std::shared_ptr<const Page>>> { ... };
//   auto page = co_await flights.Do(key, std::move(read));

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/lifeline.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unavailable.hpp"

namespace folionet::platform::async {

// The failure of a call that could not wait for another's run: too many waiting, or waited
// too long. An UnavailableError, so the HTTP layer answers 503.
struct WaitError : UnavailableError {
  WaitError() : UnavailableError(std::chrono::seconds(1)) {}
};

[[nodiscard]] inline bool IsWaitError(const Error& err) { return As<WaitError>(err) != nullptr; }

template <class T>
class SingleFlight {
 public:
  SingleFlight(std::size_t maxWaiters, std::chrono::nanoseconds maxWait)
      : maxWaiters_(maxWaiters), maxWait_(maxWait) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // The result of `work()` (an awaitable of Result<T>), run by this call unless a call for
  // `key` runs it already. Name the work before the co_await (see Offload on g++ 12).
  template <class F>
  [[nodiscard]] boost::asio::awaitable<Result<T>> Do(std::string key, F work) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto life = Lifeline::Of(ex);
    std::shared_ptr<Call> call;
    std::shared_ptr<Waiter> waiter;
    {
      const std::lock_guard lock(mu_);
      auto& slot = calls_[key];
      if (!slot) {
        slot = std::make_shared<Call>();
        call = slot;
      } else if (slot->waiters.size() >= maxWaiters_) {
        co_return Fail(
            Error::WithDetail("too many requests waiting for the same data", WaitError()));
      } else {
        call = slot;
        waiter = std::make_shared<Waiter>(ex, std::move(life));
        call->waiters.push_back(waiter);
      }
    }
    if (!waiter) {
      // Ends the call when the work ends, throws, or its coroutine is destroyed.
      struct Finish {
        SingleFlight& f;
        const std::string& key;
        std::shared_ptr<Call>& call;
        std::optional<Result<T>> result;
        ~Finish() {
          f.finish(key, call,
                   result ? std::move(*result) : Result<T>(Fail("the shared read was abandoned")));
        }
      } finish{*this, key, call, std::nullopt};
      Result<T> r = co_await work();
      finish.result = r;
      co_return r;
    }

    // The timer lives in this frame, so it goes with its loop; the waiter shared with the
    // call points at it only while the frame waits.
    boost::asio::steady_timer timer(ex, maxWait_);
    waiter->timer = &timer;
    // Leaves the call however the wait ends, the loop's destruction included.
    struct Leave {
      SingleFlight& f;
      Call& call;
      std::shared_ptr<Waiter>& w;
      ~Leave() {
        w->timer = nullptr;
        const std::lock_guard lock(f.mu_);
        auto& ws = call.waiters;
        ws.erase(std::remove(ws.begin(), ws.end(), w), ws.end());
      }
    } leave{*this, *call, waiter};
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    std::optional<Result<T>> result;
    {
      const std::lock_guard lock(mu_);
      if (call->result) result = *call->result;
    }
    if (result) co_return std::move(*result);
    co_return Fail(Error::WithDetail("timed out waiting for the same data", WaitError()));
  }

  // How many calls wait on `key` now (for tests).
  [[nodiscard]] std::size_t Waiting(const std::string& key) const {
    const std::lock_guard lock(mu_);
    const auto it = calls_.find(key);
    return it == calls_.end() ? 0 : it->second->waiters.size();
  }

 private:
  struct Waiter {
    Waiter(const boost::asio::any_io_executor& e, std::shared_ptr<Lifeline> l)
        : ex(boost::asio::prefer(e, boost::asio::execution::outstanding_work.untracked)),
          life(std::move(l)) {}
    // Untracked: the last copy may go on another thread after the loop has.
    const boost::asio::any_io_executor ex;
    const std::shared_ptr<Lifeline> life;
    // The waiting frame's timer, while it waits; read and written on the waiter's loop only.
    boost::asio::steady_timer* timer = nullptr;
  };
  struct Call {
    std::optional<Result<T>> result;               // under mu_: set once, when the work ends
    std::vector<std::shared_ptr<Waiter>> waiters;  // under mu_
  };

  void finish(const std::string& key, const std::shared_ptr<Call>& call, Result<T> result) {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      const std::lock_guard lock(mu_);
      call->result = std::move(result);
      waiters.swap(call->waiters);
      // Later callers start a fresh run.
      if (auto it = calls_.find(key); it != calls_.end() && it->second == call) calls_.erase(it);
    }
    // Each timer belongs to its waiter's loop: wake it there, after its wait has begun, unless
    // the loop has gone (and the waiter with it) or the wait has ended meanwhile.
    for (auto& w : waiters) {
      auto wake = [w] {
        if (w->timer != nullptr) w->timer->cancel();
      };
      (void)w->life->Post(w->ex, std::move(wake));
    }
  }

  const std::size_t maxWaiters_;
  const std::chrono::nanoseconds maxWait_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace folionet::platform::async
