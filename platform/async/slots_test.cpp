/*
 * Drives Slots through io_context loops to check the order of service, both bounds on waiting, the
 * thread a waiter resumes on, and the cleanup when a loop is destroyed. Each test has a single
 * slot, so one held lease is enough to make the next Acquire wait.
 */
#include "platform/async/slots.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/base/unavailable.hpp"

namespace folionet::platform::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SlotsTest, WaitersAreServedInOrderAsSlotsComeBack) {
  asio::io_context ioc;
  Slots slots(1, 10, 10s);
  std::vector<int> order;
  // Lives outside the coroutine, so the slot stays taken after that coroutine has ended.
  std::optional<Slots::Lease> first;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto l = co_await slots.Acquire();
        EXPECT_TRUE(l.has_value());
        if (!l) co_return;
        first = std::move(*l);
      },
      asio::detached);
  ioc.run();
  // run() returned because the loop ran out of work, which leaves it stopped; it would run nothing
  // more without this.
  ioc.restart();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(slots.Free(), 0U);

  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ioc,
        [&, i]() -> asio::awaitable<void> {
          auto l = co_await slots.Acquire();
          EXPECT_TRUE(l.has_value());
          order.push_back(i);
        },
        asio::detached);  // each lease ends with its coroutine and wakes the next
  }
  // poll() runs only what is ready, so it returns with the three suspended; run() would sit until
  // their 10 s timers expired.
  ioc.poll();
  EXPECT_EQ(slots.Waiting(), 3U);
  EXPECT_TRUE(order.empty());
  // Destroying the lease hands the slot to waiter 0 without raising Free(); the wake-up is only
  // posted, and runs in the run() below.
  first.reset();
  ioc.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slots.Free(), 1U);
  EXPECT_EQ(slots.Waiting(), 0U);
}

TEST(SlotsTest, BoundsOnWaitersAndWaitTimeFailAsUnavailable) {
  asio::io_context ioc;
  Slots slots(1, 1, 20ms);
  std::vector<std::string> outcomes;
  // The coroutines refer to this closure's captures, so it has to stay alive until ioc.run()
  // returns.
  auto take = [&](bool hold) -> asio::awaitable<void> {
    auto l = co_await slots.Acquire();
    if (!l) {
      outcomes.push_back(IsUnavailable(l.error()) ? "unavailable: " + l.error().Text() : "other");
      co_return;
    }
    outcomes.push_back("got");
    if (hold) {
      asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  asio::co_spawn(ioc, take(true), asio::detached);   // holds the slot past every wait
  asio::co_spawn(ioc, take(false), asio::detached);  // waits, then times out
  asio::co_spawn(ioc, take(false), asio::detached);  // no room in the queue: fails at once
  ioc.run();
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0], "got");
  // The third call is refused without suspending, so its outcome comes before that of the second,
  // which waits out its 20 ms.
  EXPECT_EQ(outcomes[1], "unavailable: too many requests waiting for a free slot");
  EXPECT_EQ(outcomes[2], "unavailable: timed out waiting for a free slot");
  // The timed-out waiter left no trace: the slot is free again and nobody waits.
  EXPECT_EQ(slots.Free(), 1U);
  EXPECT_EQ(slots.Waiting(), 0U);
  EXPECT_EQ(slots.TimedOut(), 1U);  // the refusal at once is no wait that timed out
}

TEST(SlotsTest, ReleaseOnAnotherThreadResumesTheWaiterOnItsOwnThread) {
  asio::io_context a;
  asio::io_context b;
  // Keeps a.run() from returning for lack of work, so the thread ends only after the reset below.
  auto workA = asio::make_work_guard(a);
  Slots slots(1, 10, 10s);
  std::promise<Slots::Lease> held;
  std::promise<std::thread::id> resumedOn;

  asio::co_spawn(
      b,
      [&]() -> asio::awaitable<void> {
        auto l = co_await slots.Acquire();
        // Moved out through the promise, or the slot would come back as the coroutine ends.
        held.set_value(std::move(*l));
      },
      asio::detached);
  b.run();
  b.restart();
  auto lease = held.get_future().get();

  asio::co_spawn(
      a,
      [&]() -> asio::awaitable<void> {
        auto l = co_await slots.Acquire();
        EXPECT_TRUE(l.has_value());
        resumedOn.set_value(std::this_thread::get_id());
      },
      asio::detached);
  std::thread ta([&] { a.run(); });
  // Wait until the coroutine on `a` is queued, then release from this thread.
  while (slots.Waiting() == 0) std::this_thread::yield();
  lease.Release();
  const auto id = resumedOn.get_future().get();
  // The release happened on the test's thread, but the wake-up was posted to `a`, which only `ta`
  // runs.
  EXPECT_EQ(id, ta.get_id());
  workA.reset();
  ta.join();
}

TEST(SlotsTest, AWaiterDestroyedWithItsLoopLeavesTheQueue) {
  // Slots and the lease are declared before the loop because its coroutines refer to them until it
  // is destroyed.
  Slots slots(1, 10, 10s);
  Slots::Lease lease;
  {
    asio::io_context ioc;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          auto l = co_await slots.Acquire();
          lease = std::move(*l);
        },
        asio::detached);
    asio::co_spawn(
        ioc, [&]() -> asio::awaitable<void> { (void)co_await slots.Acquire(); }, asio::detached);
    ioc.poll();
    EXPECT_EQ(slots.Waiting(), 1U);
  }  // the loop goes away with a coroutine still waiting
  // Destroying the loop destroys the suspended frame, whose guard in Acquire removes the waiter;
  // left queued, it would be handed the slot released below.
  EXPECT_EQ(slots.Waiting(), 0U);
  lease.Release();
  EXPECT_EQ(slots.Free(), 1U);
}

}  // namespace
}  // namespace folionet::platform::async
