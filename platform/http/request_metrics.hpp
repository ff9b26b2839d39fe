#pragma once

// What the server counts of the requests it answers: the answers by status class, and a
// histogram of the time from the complete request to the end of its answer's write. Each
// serving thread counts in slots of its own (platform/metrics), so counting shares nothing
// between threads; a read adds the slots up.

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/metrics/thread_counters.hpp"

namespace folionet::platform::http {

class RequestMetrics {
 public:
  // The histogram's upper bounds in seconds: a cached page takes tens of microseconds, a
  // page read from the database a few milliseconds, a saturated resource up to its bound.
  static constexpr std::array<double, 16> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                  0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                  1,      2.5,     5,      10};

  struct Totals {
    std::array<std::uint64_t, 5> byClass{};  // 1xx .. 5xx
    // Per bucket, not cumulative; the last holds those above every bound.
    std::array<std::uint64_t, kBounds.size() + 1> buckets{};
    std::chrono::nanoseconds sum{0};
  };

  // One answer. A status outside 100..599 counts with the nearest class.
  void Record(int status, std::chrono::nanoseconds took) noexcept;

  [[nodiscard]] Totals Read() const noexcept;

 private:
  static constexpr std::size_t kClasses = 5;
  static constexpr std::size_t kBuckets = kBounds.size() + 1;
  static constexpr std::size_t kSum = kClasses + kBuckets;
  metrics::ThreadCounters<kSum + 1> counters_;
};

}  // namespace folionet::platform::http
