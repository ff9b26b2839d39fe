#pragma once

// Offload: CPU-heavy work (password hashing, a large render) run on a small fixed pool of
// worker threads, so that it never holds a serving thread. Run() suspends the calling
// coroutine, runs the function on a worker and resumes the coroutine on its own executor.
// The queue is bounded: when `maxQueued` jobs already wait, Run fails at once with
// platform::Unavailable instead of letting the backlog grow. An exception thrown by the
// function becomes the error of the result.
//
// A caller's loop may be destroyed while its job waits or runs (a server giving up after its
// grace): the waiting coroutine is then destroyed with the loop, a job still queued is not
// run, and one running finishes on its worker and is dropped, posting nothing. The loop's
// destruction does not wait for it, so the function owns what it uses (capture by value).
//
// g++ 12 destroys a brace-initialised temporary (a lambda with captures among them) twice
// when it stands inside a co_await expression: name the function first, then
// `co_await pool.Run(std::move(fn))`.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/lifeline.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unavailable.hpp"

namespace folionet::platform::async {

class Offload {
 public:
  // `niceness` > 0 lowers the workers' scheduling priority (as nice(1) does) so that, on a
  // CPU they share with serving threads, a serving thread that wakes takes the CPU at once.
  Offload(unsigned threads, std::size_t maxQueued, int niceness = 0);
  ~Offload();  // finishes the jobs already queued, then joins the workers
  Offload(const Offload&) = delete;
  Offload& operator=(const Offload&) = delete;

  template <class F>
  [[nodiscard]] boost::asio::awaitable<Result<std::invoke_result_t<F>>> Run(F f) {
    // Boxed: shared by the waiting coroutine and the job, either of which may end first.
    auto box = std::make_shared<Box<F>>(std::move(f));
    return run(std::move(box));
  }

  [[nodiscard]] std::size_t Queued() const;

 private:
  using Job = std::function<void(bool)>;

  template <class F>
  struct Box {
    explicit Box(F&& f) : fn(std::move(f)) {}
    F fn;
    std::optional<Result<std::invoke_result_t<F>>> out;
  };

  template <class F>
  boost::asio::awaitable<Result<std::invoke_result_t<F>>> run(std::shared_ptr<Box<F>> box) {
    using Out = Result<std::invoke_result_t<F>>;
    // The initiation is handed on by value inside Asio; it carries only raw pointers (see
    // g++ 12 above), and `box` lives in this frame, suspended until the initiation has run.
    std::shared_ptr<Box<F>>* held = &box;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this, held](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          // The handler owns this coroutine: parked with the loop, which destroys it if it
          // ends first, and posted there by the job only while the loop lives.
          auto life = Lifeline::Of(ex);
          const auto ticket = life->Park(std::move(ex), std::move(handler));
          // run = false: refused because the queue is full.
          auto job = [life, ticket, box = *held](bool run) {
            if (run) {
              if (!life->Alive()) return;  // the request went with its loop
              box->out.emplace(Call(box->fn));
            } else {
              box->out.emplace(Out(Fail(Unavailable("offload queue full"))));
            }
            (void)life->Resume(ticket);
          };
          if (!tryPush(job)) job(false);  // completes through post, never inline
        },
        boost::asio::use_awaitable);
    Out result = std::move(*box->out);
    co_return result;
  }

  template <class F>
  static Result<std::invoke_result_t<F>> Call(F& fn) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        return {};
      } else {
        return fn();
      }
    } catch (const std::exception& e) {
      return Fail(e.what());
    } catch (...) {
      return Fail("unknown failure in offloaded work");
    }
  }

  // Queues `job` unless the queue is full; leaves it untouched when refused.
  template <class J>
  bool tryPush(J& job) {
    {
      const std::lock_guard lock(mu_);
      if (stop_ || jobs_.size() >= maxQueued_) return false;
      // std::function needs a copyable target; g++ 12's move_only_function mis-moves some.
      auto shared = std::make_shared<J>(std::move(job));
      jobs_.emplace_back([shared](bool run) { (*shared)(run); });
    }
    cv_.notify_one();
    return true;
  }
  void work();

  const std::size_t maxQueued_;
  const int niceness_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace folionet::platform::async
