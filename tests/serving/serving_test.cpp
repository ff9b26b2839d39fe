// The serving model under load: requests waiting on a saturated shared resource hold no
// thread and no one else, and CPU-heavy work runs beside the serving threads.

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/offload.hpp"
#include "platform/async/slots.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/gate.hpp"

namespace folionet::tests {
namespace {

using boost::asio::awaitable;
using platform::Fail;
using platform::Result;
namespace http = platform::http;

std::size_t ThreadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Serving, ServesOnOneThreadPerCpuTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three CPUs";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  // As taskset would: threads started from here on inherit the narrower mask.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  // ThreadSanitizer's runtime starts a thread of its own along with the process's first one.
  std::thread([] {}).join();
  const std::size_t before = ThreadsOfThisProcess();
  std::size_t serving = 0;
  {
    http::App app(http::Config{});
    app.Get("/x", {http::Answer([](http::Ctx& c) { return c.SendString("x"); })});
    http::ServeInBackground served(app);
    ASSERT_TRUE(Get(served.Port(), "/x").has_value());
    serving = ThreadsOfThisProcess() - before;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(serving, 2u);
}

TEST(Serving, ABurstOnASaturatedPoolGrowsNoThreadsAndHoldsUpNoOtherRequest) {
  constexpr int kBurst = 300;
  http::Config cfg;
  cfg.threads = 4;
  cfg.connectionsPerAddress = kBurst + 100;  // the whole burst comes from 127.0.0.1
  http::App app(std::move(cfg));
  // A stand-in for the database pool: two connections, every holder kept until the gate opens.
  platform::async::Slots pool(2, 1000, std::chrono::minutes(5));
  support::Gate gate;
  std::latch entered(kBurst);
  std::atomic<int> finished{0};
  app.Get("/db", {[&](http::Ctx& c) -> awaitable<Result<void>> {
            entered.count_down();
            auto lease = co_await pool.Acquire();
            if (!lease) co_return Fail(lease.error());
            co_await gate.Wait();
            ++finished;
            co_return c.SendString("db");
          }});
  app.Get("/fast", {http::Answer([](http::Ctx& c) { return c.SendString("fast"); })});
  http::ServeInBackground served(app);
  ASSERT_NE(served.Port(), 0);
  // Once one request is answered, every serving thread has been started.
  ASSERT_TRUE(Get(served.Port(), "/fast").has_value());
  const std::size_t threads = ThreadsOfThisProcess();

  std::vector<Connection> burst;
  for (int i = 0; i < kBurst; ++i) {
    auto c = Connection::Open(served.Port());
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(c->Send("GET /db HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    burst.push_back(std::move(*c));
  }
  entered.wait();
  gate.AwaitWaiting(2);
  EXPECT_EQ(ThreadsOfThisProcess(), threads);

  // Every serving thread is free for the rest while the whole burst waits.
  for (int i = 0; i < 40; ++i) {
    auto res = Get(served.Port(), "/fast");
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->body, "fast");
  }
  EXPECT_EQ(finished.load(), 0);

  gate.Open();
  for (auto& c : burst) {
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->body, "db");
  }
  EXPECT_EQ(finished.load(), kBurst);
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

TEST(Serving, OffloadedWorkLeavesItsServingThreadToOtherRequests) {
  http::Config cfg;
  cfg.threads = 1;  // the heavy request and the others share this one thread
  http::App app(std::move(cfg));
  platform::async::Offload workers(1, 4);
  std::promise<void> working;
  std::atomic<bool> stop{false};
  std::atomic<bool> heavyDone{false};
  std::thread::id servedOn;
  std::thread::id resumedOn;
  std::thread::id workedOn;
  app.Get("/heavy", {[&](http::Ctx& c) -> awaitable<Result<void>> {
            servedOn = std::this_thread::get_id();
            auto work = [&] {
              workedOn = std::this_thread::get_id();
              working.set_value();
              // Busy, not blocked: the CPU is in use until the test has seen the other answers.
              std::uint64_t x = 1;
              while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
              return x != 0 ? 42 : 0;
            };
            auto r = co_await workers.Run(std::move(work));
            resumedOn = std::this_thread::get_id();
            heavyDone = true;
            if (!r) co_return Fail(r.error());
            co_return c.SendString(std::to_string(*r));
          }});
  app.Get("/fast", {http::Answer([](http::Ctx& c) { return c.SendString("fast"); })});
  http::ServeInBackground served(app);

  auto heavy = Connection::Open(served.Port());
  ASSERT_TRUE(heavy->Send("GET /heavy HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  working.get_future().wait();
  for (int i = 0; i < 5; ++i) {
    auto res = Get(served.Port(), "/fast");
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "fast");
  }
  EXPECT_FALSE(heavyDone.load());  // answered while the heavy work still ran

  stop = true;
  auto res = heavy->Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "42");
  EXPECT_NE(workedOn, servedOn);
  EXPECT_EQ(resumedOn, servedOn);  // back on the request's own thread
}

}  // namespace
}  // namespace folionet::tests
