/*
 * Adds each answer to one flat row of counters, five status classes, then the time buckets, then
 * the sum in nanoseconds, which Read cuts apart by the same offsets.
 */
#include "platform/http/request_metrics.hpp"

#include <algorithm>

namespace folionet::platform::http {
namespace {

// The bounds in nanoseconds, so a request is placed without floating point.
constexpr auto kBoundsNs = [] {
  std::array<std::int64_t, RequestMetrics::kBounds.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The cast truncates, so 0.5 is added to round to the nearest nanosecond.
    out[i] = static_cast<std::int64_t>(RequestMetrics::kBounds[i] * 1e9 + 0.5);
  }
  return out;
}();

}  // namespace

void RequestMetrics::Record(int status, std::chrono::nanoseconds took) noexcept {
  const auto ns = std::max<std::int64_t>(took.count(), 0);
  // A time equal to a bound stays in its bucket: 100000 ns lands in 0, 100001 in 1, and a time
  // above 10 s in 16, the extra last one.
  std::size_t bucket = 0;
  while (bucket < kBoundsNs.size() && ns > kBoundsNs[bucket]) ++bucket;
  auto here = counters_.Here();
  here.Add(static_cast<std::size_t>(std::clamp(status / 100, 1, 5) - 1));
  here.Add(kClasses + bucket);
  here.Add(kSum, static_cast<std::uint64_t>(ns));
}

RequestMetrics::Totals RequestMetrics::Read() const noexcept {
  const auto sums = counters_.Sum();
  Totals t;
  std::copy_n(sums.begin(), kClasses, t.byClass.begin());
  std::copy_n(sums.begin() + kClasses, kBuckets, t.buckets.begin());
  t.sum = std::chrono::nanoseconds(static_cast<std::int64_t>(sums[kSum]));
  return t;
}

}  // namespace folionet::platform::http
