#include "platform/async/single_flight.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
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

}  // namespace
}  // namespace folionet::platform::async
