#pragma once

// Lifeline: whether an event loop still takes completions from other threads. Work that ends
// on another thread (an offloaded job, a shared read running on another loop) hands its
// result to the loop of the coroutine waiting for it by posting there; a loop destroyed
// meanwhile (a server giving up on what outlasts its grace) must neither be posted to nor
// have its coroutines touched from elsewhere. Each loop has one lifeline, made on first use
// and ended as the loop's destruction begins, before its scheduler destroys the handlers it
// still holds:
//
// - Post posts to the loop while it lives, under the lifeline's lock, which the end takes
//   too, so no post is under way while the loop is destroyed. Once the loop has ended the
//   function is not posted: it must own nothing that belongs to the loop.
// - Park keeps a completion handler (which owns the coroutine waiting for it) until Resume
//   posts it. A handler still parked when the loop ends is destroyed then, on the thread
//   destroying the loop, along with the loop's other coroutines.
//
// The end runs from the loop's execution context (a service of it), which shuts its services
// down newest first: the lifeline, made after the context's own scheduler, ends before it.

#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace folionet::platform::async {

class Lifeline {
  struct Parked {
    virtual ~Parked() = default;
    virtual void Post() = 0;
  };

 public:
  class Service;
  using Ticket = std::list<std::unique_ptr<Parked>>::iterator;

  // The lifeline of the loop `ex` runs on; from that loop while it runs.
  [[nodiscard]] static std::shared_ptr<Lifeline> Of(const boost::asio::any_io_executor& ex);

  Lifeline() = default;
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  // Posts `f` to `ex`, an executor of this loop, unless the loop has ended; false then, and
  // `f` is left to the caller.
  template <class F>
  bool Post(const boost::asio::any_io_executor& ex, F&& f) {
    const std::lock_guard lock(mu_);
    if (!alive_) return false;
    boost::asio::post(ex, std::forward<F>(f));
    return true;
  }

  // Keeps `handler` until Resume posts it to `ex`; from the loop while it runs.
  template <class Executor, class Handler>
  [[nodiscard]] Ticket Park(Executor ex, Handler handler) {
    auto parked =
        std::make_unique<ParkedHandler<Executor, Handler>>(std::move(ex), std::move(handler));
    const std::lock_guard lock(mu_);
    return parked_.insert(parked_.end(), std::move(parked));
  }

  // Posts the handler parked under `t`, once, from any thread; false once the loop has ended
  // (the handler went with it).
  bool Resume(Ticket t);

  [[nodiscard]] bool Alive() const;

 private:
  template <class Executor, class Handler>
  struct ParkedHandler final : Parked {
    ParkedHandler(Executor e, Handler h) : ex(std::move(e)), handler(std::move(h)) {}
    void Post() override { boost::asio::post(ex, std::move(handler)); }
    Executor ex;
    Handler handler;
  };

  void end();

  mutable std::mutex mu_;
  bool alive_ = true;                          // under mu_
  std::list<std::unique_ptr<Parked>> parked_;  // under mu_
};

}  // namespace folionet::platform::async
