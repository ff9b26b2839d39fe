#include "platform/metrics/thread_counters.hpp"

#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::platform::metrics {
namespace {

// Counts from many threads at once, more than there are slots (so some share the last one),
// each ending before all have counted (so slots are given back and taken again), add up
// exactly, in every instance apart.
TEST(ThreadCounters, SumsEveryThreadsCountsExactlyThroughSharedAndReusedSlots) {
  ThreadCounters<3> a;
  ThreadCounters<1> b;
  constexpr int kWaves = 3;
  constexpr int kThreads = static_cast<int>(kThreadSlots) + 40;
  constexpr int kEach = 2000;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();  // all alive at once: the last ones share a slot
        for (int i = 0; i < kEach; ++i) {
          auto here = a.Here();
          here.Add(0);
          here.Add(2, static_cast<std::uint64_t>(t));
          b.Add(0, 2);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  const auto sums = a.Sum();
  const std::uint64_t n = std::uint64_t{kWaves} * kThreads * kEach;
  EXPECT_EQ(sums[0], n);
  EXPECT_EQ(sums[1], 0u);
  EXPECT_EQ(sums[2], std::uint64_t{kWaves} * kEach * (kThreads * (kThreads - 1) / 2));
  EXPECT_EQ(b.Sum()[0], 2 * n);
}

}  // namespace
}  // namespace folionet::platform::metrics
