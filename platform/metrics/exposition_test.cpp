/*
 * Builds one exposition from a counter, a labelled family, a gauge and a histogram, then compares
 * the whole text, so order, blanks and line feeds are checked along with the values.
 */
#include "platform/metrics/exposition.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace folionet::platform::metrics {
namespace {

TEST(Exposition, WritesFamiliesWithTheirHeadsEscapedAndHistogramsCumulative) {
  Exposition e;
  // The largest 64-bit count shows that integers do not pass through a double. The help text keeps
  // its quotes, while the label value below has them escaped.
  e.Counter("x_total", "Things,\n \"counted\" \\ here.", std::uint64_t{18446744073709551615U});
  e.Family("y", "gauge", "By state.");
  e.Sample("y", {{"state", "a\"b\\c\nd"}, {"kind", "k"}}, 0.25);
  e.Gauge("z", "Odd values.", std::numeric_limits<double>::infinity());
  const std::array<double, 2> bounds{0.001, 1};
  // The empty middle bucket must repeat the running total of 2, not print 0.
  const std::array<std::uint64_t, 3> counts{2, 0, 5};
  e.Histogram("h_seconds", "Latency.", bounds, counts, 12.5);
  EXPECT_EQ(e.Text(),
            "# HELP x_total Things,\\n \"counted\" \\\\ here.\n"
            "# TYPE x_total counter\n"
            "x_total 18446744073709551615\n"
            "# HELP y By state.\n"
            "# TYPE y gauge\n"
            "y{state=\"a\\\"b\\\\c\\nd\",kind=\"k\"} 0.25\n"
            "# HELP z Odd values.\n"
            "# TYPE z gauge\n"
            "z +Inf\n"
            "# HELP h_seconds Latency.\n"
            "# TYPE h_seconds histogram\n"
            "h_seconds_bucket{le=\"0.001\"} 2\n"
            "h_seconds_bucket{le=\"1\"} 2\n"
            "h_seconds_bucket{le=\"+Inf\"} 7\n"
            "h_seconds_sum 12.5\n"
            "h_seconds_count 7\n");
}

}  // namespace
}  // namespace folionet::platform::metrics
