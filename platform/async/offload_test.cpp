#include "platform/async/offload.hpp"

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace folionet::platform::async {
namespace {

namespace asio = boost::asio;

TEST(OffloadTest, RunsOnAWorkerAndResumesOnTheCallersThread) {
  asio::io_context ioc;
  Offload pool(2, 8);
  std::thread::id ranOn;
  std::thread::id resumedOn;
  int value = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto r = co_await pool.Run([&] {
          ranOn = std::this_thread::get_id();
          return 42;
        });
        resumedOn = std::this_thread::get_id();
        // The three possible values tell the cases apart: 0 if the coroutine never got here, -1 if
        // Run failed, 42 on success.
        value = r.value_or(-1);
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(value, 42);
  // A default thread id would pass this check too; the value 42 above is what proves that the
  // function ran.
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// Workers made with a niceness run at it, and the caller's thread keeps its own.
TEST(OffloadTest, WorkersRunAtTheirNiceness) {
  asio::io_context ioc;
  // Relative to the niceness the test runs at, as the test command may itself run under nice.
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  Offload pool(1, 8, 10);
  int workerNice = 0;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto r = co_await pool.Run(
            [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
        // A niceness lies between -20 and 19, so -100 can only mean that Run failed.
        workerNice = r.value_or(-100);
      },
      asio::detached);
  ioc.run();
  // With a base of 0 the worker runs at 10; with a base of 15 the sum of 25 is capped at 19.
  EXPECT_EQ(workerNice, std::min(base + 10, 19));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), base);
}

// The offloaded job can only finish once another coroutine on the same single serving thread
// has run: were the thread blocked by the job, this would never complete.
TEST(OffloadTest, HeavyWorkDoesNotHoldTheServingThread) {
  asio::io_context ioc;
  Offload pool(1, 8);
  std::promise<void> otherRan;
  auto otherRanF = otherRan.get_future().share();
  std::vector<std::string> events;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto waitForOther = [otherRanF] { otherRanF.wait(); };
        auto r = co_await pool.Run(std::move(waitForOther));
        EXPECT_TRUE(r.has_value());
        events.push_back("heavy done");
      },
      asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        events.push_back("other served");
        otherRan.set_value();
        co_return;
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(events, (std::vector<std::string>{"other served", "heavy done"}));
}

TEST(OffloadTest, FullQueueAndThrowingWorkFailAsErrors) {
  asio::io_context ioc;
  Offload pool(1, 1);
  std::latch started(1);
  std::promise<void> unblock;
  auto unblockF = unblock.get_future().share();
  std::vector<std::string> outcomes;
  auto text = [](const Result<void>& r) { return r ? std::string("ok") : r.error().Text(); };

  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {  // occupies the only worker
        outcomes.push_back("1 " + text(co_await pool.Run([&] {
                             started.count_down();
                             unblockF.wait();
                           })));
      },
      asio::detached);
  // Runs the first coroutine until it suspends with its job handed over. It still counts as
  // outstanding work, so the context does not stop and run() below can go on.
  ioc.poll();
  // Waits until the worker has taken job 1 off the queue. Without this the job might still fill
  // the only place, and job 2 would be refused instead of job 3.
  started.wait();
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {  // fills the queue
        outcomes.push_back("2 " +
                           text(co_await pool.Run([] { throw std::runtime_error("boom"); })));
      },
      asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {  // refused
        auto r = co_await pool.Run([] {});
        outcomes.push_back("3 " + text(r) + (IsUnavailable(r.error()) ? " (unavailable)" : ""));
        // Job 1 is released only after the refusal is recorded, so "3" comes first. The single
        // worker then finishes 1 before it starts 2.
        unblock.set_value();
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"3 offload queue full (unavailable)", "1 ok", "2 boom"}));
}

// Serving loops destroyed while their jobs wait or run (a server past its grace): the waiting
// coroutines go with their loops at once, a job still queued is not run, and the one running
// ends on its worker without posting to a loop that is gone.
TEST(OffloadTest, JobsOutlivingTheirCallersLoopsGoWithThemAndPostNothing) {
  auto pool = std::make_unique<Offload>(1, 8);
  std::latch running(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  std::atomic<int> resumed{0};
  std::atomic<int> framesGone{0};
  struct Frame {
    std::atomic<int>& gone;
    ~Frame() { ++gone; }
  };
  struct Loop {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(ioc);
    std::thread thread{[this] { ioc.run(); }};
    void Settle() {
      std::promise<void> done;
      asio::post(ioc, [&] { done.set_value(); });
      done.get_future().wait();
    }
    ~Loop() {
      busy.reset();
      ioc.stop();
      thread.join();
    }
  };
  constexpr int kLoops = 4;
  std::vector<std::unique_ptr<Loop>> loops;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<Loop>());
    // The first takes the only worker and holds it; the others queue behind it.
    const bool first = i == 0;
    asio::co_spawn(
        loops.back()->ioc,
        [&, first]() -> asio::awaitable<void> {
          const Frame frame{framesGone};
          auto job = [&, first] {
            if (first) {
              running.count_down();
              released.wait();
            }
            ++ran;
          };
          (void)co_await pool->Run(std::move(job));
          ++resumed;
        },
        asio::detached);
    if (first) running.wait();
  }
  for (auto& loop : loops) loop->Settle();
  ASSERT_EQ(pool->Queued(), kLoops - 1U);

  loops.clear();
  EXPECT_EQ(framesGone.load(), kLoops);  // without waiting for the job that still runs
  release.set_value();
  pool.reset();  // once the workers have taken every job
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(resumed.load(), 0);
}

}  // namespace
}  // namespace folionet::platform::async
