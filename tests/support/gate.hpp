#pragma once

// A gate for tests: handlers suspend on Wait() until the test calls Open(); the test can
// wait, without polling, until a number of handlers are suspended on it. Header-only; the
// includer links Asio (platform_asio).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace folionet::tests::support {

class Gate {
 public:
  // Suspends the calling coroutine until Open(); at once when it is open already.
  boost::asio::awaitable<void> Wait() {
    auto timer = std::make_shared<boost::asio::steady_timer>(
        co_await boost::asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    {
      std::lock_guard lock(mu_);
      if (open_) co_return;
      timers_.push_back(timer);
      ++waiting_;
    }
    cv_.notify_all();
    // Open() cancels the timer on its own executor, so not before this wait has begun.
    co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    for (auto& t : timers_) boost::asio::post(t->get_executor(), [t] { t->cancel(); });
    timers_.clear();
  }

  // Blocks the (test) thread until `n` waits have begun.
  void AwaitWaiting(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::size_t waiting_ = 0;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> timers_;
};

}  // namespace folionet::tests::support
