#pragma once

// SingleFlight: concurrent calls for one key share one run of their work. The first caller
// runs it; the callers that come while it runs suspend until it ends and get a copy of its
// result, value or error. Waiting is bounded twice: at most `maxWaiters` wait on one key, each
// at most `maxWait`; past either bound the call fails with a WaitError (503). No
// thread ever blocks here; the lock guards only the table.
//
// A waiter resumes on its own executor, which should be a serial one (a serving thread's
// io_context or a strand). The SingleFlight must outlive every call.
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
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
        waiter = std::make_shared<Waiter>(ex);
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

    waiter->timer.expires_after(maxWait_);
    (void)co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    {
      const std::lock_guard lock(mu_);
      if (call->result) co_return *call->result;
      auto& ws = call->waiters;
      ws.erase(std::remove(ws.begin(), ws.end(), waiter), ws.end());
    }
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
    explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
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
    // Each timer belongs to its waiter's executor: wake it there, after its wait has begun.
    for (auto& w : waiters) {
      auto wex = w->timer.get_executor();
      boost::asio::post(wex, [w = std::move(w)] { w->timer.cancel(); });
    }
  }

  const std::size_t maxWaiters_;
  const std::chrono::nanoseconds maxWait_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace folionet::platform::async
