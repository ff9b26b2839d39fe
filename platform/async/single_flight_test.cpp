#include "platform/async/single_flight.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/base/unavailable.hpp"

namespace folionet::platform::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Shared = std::shared_ptr<const int>;

// On one thread the order is fixed: every call starts (the first one's work then holds on
// `hold`) before anything the test posts afterwards.
struct Flights {
  asio::io_context ioc;
  asio::steady_timer hold{ioc, asio::steady_timer::time_point::max()};
  int runs = 0;
  std::vector<Result<Shared>> results;

  void Call(SingleFlight<Shared>& flights, const std::string& key, Result<Shared> outcome,
            std::function<void()> onDone = {}) {
    auto work = [this, outcome]() -> asio::awaitable<Result<Shared>> {
      ++runs;
      (void)co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return outcome;
    };
    asio::co_spawn(ioc, flights.Do(key, std::move(work)),
                   [this, onDone](std::exception_ptr e, Result<Shared> r) {
                     EXPECT_FALSE(e);
                     results.push_back(std::move(r));
                     if (onDone) onDone();
                   });
  }
};

TEST(SingleFlightTest, ConcurrentCallsShareOneRunAndItsValueOrError) {
  const Shared value = std::make_shared<const int>(7);
  const Error boom("boom");
  for (const Result<Shared>& outcome : {Result<Shared>(value), Result<Shared>(Fail(boom))}) {
    SCOPED_TRACE(outcome ? "value" : "error");
    SingleFlight<Shared> flights(100, 10s);
    Flights run;
    for (int i = 0; i < 50; ++i) run.Call(flights, "k", outcome);
    run.Call(flights, "other key", outcome);
    asio::post(run.ioc, [&] {
      EXPECT_EQ(flights.Waiting("k"), 49U);
      run.hold.cancel();
    });
    run.ioc.run();
    EXPECT_EQ(run.runs, 2);  // "k" once, "other key" once
    ASSERT_EQ(run.results.size(), 51U);
    for (const auto& r : run.results) {
      if (outcome) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, value);  // the very object
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().SameAs(boom));
      }
    }
    // Once it has ended, the next call runs the work again.
    run.ioc.restart();
    run.hold.expires_at(asio::steady_timer::time_point::min());
    run.Call(flights, "k", outcome);
    run.ioc.run();
    EXPECT_EQ(run.runs, 3);
  }
}

TEST(SingleFlightTest, WaitersAreBoundedInNumberAndTime) {
  SingleFlight<Shared> flights(2, 1ms);
  Flights run;
  const Shared value = std::make_shared<const int>(1);
  // The first runs; two wait and time out; the fourth is refused at once. Then the work ends.
  auto onDone = [&] {
    if (run.results.size() == 3) run.hold.cancel();
  };
  for (int i = 0; i < 4; ++i) run.Call(flights, "k", value, onDone);
  run.ioc.run();
  ASSERT_EQ(run.results.size(), 4U);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(run.results[i].has_value()) << i;
    EXPECT_TRUE(IsUnavailable(run.results[i].error())) << i;
    EXPECT_TRUE(IsWaitError(run.results[i].error())) << i;
  }
  EXPECT_EQ(run.results[0].error().Text(), "too many requests waiting for the same data");
  EXPECT_EQ(run.results[1].error().Text(), "timed out waiting for the same data");
  ASSERT_TRUE(run.results[3].has_value());
  EXPECT_EQ(*run.results[3], value);
  EXPECT_EQ(run.runs, 1);
}

// An event loop on a thread of its own, as a serving thread runs one.
struct Loop {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(ioc);
  std::thread thread{[this] { ioc.run(); }};

  // Returns once everything posted to the loop before has run.
  void Settle() {
    std::promise<void> ran;
    asio::post(ioc, [&] { ran.set_value(); });
    ran.get_future().wait();
  }
  ~Loop() {
    busy.reset();
    ioc.stop();
    thread.join();
  }
};

// Loops destroyed while their requests wait for a run that goes on elsewhere (a server past
// its grace, the read hung on the database): their waiters leave the call with them, and the
// run's end wakes only the waiters whose loops remain.
TEST(SingleFlightTest, WaitersWhoseLoopIsDestroyedLeaveTheCallAndAreNotWokenAfterwards) {
  SingleFlight<Shared> flights(100, std::chrono::hours(1));
  const Shared value = std::make_shared<const int>(5);
  auto database = std::make_unique<Loop>();
  asio::steady_timer hold(database->ioc, asio::steady_timer::time_point::max());
  std::latch running(1);
  auto work = [&]() -> asio::awaitable<Result<Shared>> {
    running.count_down();
    (void)co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return value;
  };
  std::promise<Result<Shared>> ran;
  asio::co_spawn(database->ioc, flights.Do("k", std::move(work)),
                 [&](std::exception_ptr, Result<Shared> r) { ran.set_value(std::move(r)); });
  running.wait();

  constexpr int kLoops = 4;
  constexpr int kEach = 8;
  std::vector<std::unique_ptr<Loop>> serving;
  for (int i = 0; i < kLoops; ++i) serving.push_back(std::make_unique<Loop>());
  Loop stays;
  std::vector<std::promise<Result<Shared>>> kept(2);
  const auto wait = [&](Loop& loop, std::promise<Result<Shared>>* out) {
    auto never = []() -> asio::awaitable<Result<Shared>> { co_return Fail("not this one's run"); };
    asio::co_spawn(loop.ioc, flights.Do("k", std::move(never)),
                   [out](std::exception_ptr, Result<Shared> r) {
                     if (out != nullptr)
                       out->set_value(std::move(r));
                     else
                       ADD_FAILURE() << "a waiter of a destroyed loop completed";
                   });
  };
  for (auto& loop : serving) {
    for (int j = 0; j < kEach; ++j) wait(*loop, nullptr);
  }
  for (auto& p : kept) wait(stays, &p);
  for (auto& loop : serving) loop->Settle();
  stays.Settle();
  ASSERT_EQ(flights.Waiting("k"), kLoops * kEach + kept.size());

  serving.clear();
  EXPECT_EQ(flights.Waiting("k"), kept.size());

  asio::post(database->ioc, [&] { hold.cancel(); });
  for (auto* f : {&ran, &kept[0], &kept[1]}) {
    const auto r = f->get_future().get();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, value);
  }
}

}  // namespace
}  // namespace folionet::platform::async
