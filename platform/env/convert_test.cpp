/*
 * Pins down the accepted syntax, the range edges and the exact failure texts of the environment
 * value parsers. Most tests walk a table or list of texts and name the current one with
 * SCOPED_TRACE, so a failure shows which input caused it. The reasons are compared word for word,
 * so rewording a message in the parsers breaks these tests.
 */
#include "platform/env/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace folionet::platform::env {
namespace {

using namespace std::chrono_literals;

// The base comes from the prefix: "017620" is octal, 4096 + 3584 + 384 + 16 = 8080. In "0_17" the
// leading zero is itself the prefix, so an underscore may follow it and 17 in octal gives 15. A
// lone "0" is too short to have a prefix and is read as decimal.
TEST(ParseUint16, AcceptsEveryBaseAndUnderscoresBetweenDigits) {
  const struct {
    std::string text;
    std::uint16_t want;
  } cases[] = {
      {"0", 0},          {"8080", 8080},        {"65535", 65535},
      {"0x1F90", 8080},  {"0X1f90", 8080},      {"0o17620", 8080},
      {"0O17620", 8080}, {"017620", 8080},      {"00", 0},
      {"0b1010", 10},    {"0B1010", 10},        {"1_000", 1000},
      {"0x_1F90", 8080}, {"0b_1_0", 2},         {"0_17", 15},
      {"0xFFFF", 65535}, {"000065535", 065535},  // leading zeros make octal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseUint16(c.text);
    // A failed assertion returns from the test, so the value is not read from a failed result and
    // the remaining cases do not run.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// "08" fails because the leading zero selects octal, where 8 is no digit. "0_" fails because its
// zero was used up as the prefix and no digit follows. After an overflow the parser keeps
// scanning, which is how the "x" at the end of an oversized number still turns the reason into a
// syntax error.
TEST(ParseUint16, RejectsMalformedAndOutOfRangeWithTheirReasons) {
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "invalid syntax"},
      {"-1", "invalid syntax"},
      {"+1", "invalid syntax"},
      {" 1", "invalid syntax"},
      {"1 ", "invalid syntax"},
      {"0x", "invalid syntax"},
      {"0x_", "invalid syntax"},
      {"_1", "invalid syntax"},
      {"1_", "invalid syntax"},
      {"1__0", "invalid syntax"},
      {"0_", "invalid syntax"},
      {"08", "invalid syntax"},
      {"0b2", "invalid syntax"},
      {"12a", "invalid syntax"},
      {"0x1G", "invalid syntax"},
      {"65536", "value out of range"},
      {"0x10000", "value out of range"},
      {"99999999999999999999999", "value out of range"},
      // Syntax is judged first, even past the range.
      {"99999999999x", "invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseUint16(c.text);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Text(), c.reason);
  }
}

// The same syntax with the range of 64 bits: the edge is where the overflow check must hold.
TEST(ParseUint64, TakesTheWholeRangeAndNoMore) {
  EXPECT_EQ(ParseUint64("67_108_864").value(), 67108864U);
  EXPECT_EQ(ParseUint64("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(ParseUint64("0xFFFFFFFFFFFFFFFF").value(), UINT64_MAX);
  // Both texts are 2^64. Before the last decimal digit the value is 1844674407370955161; for the
  // digit 6 the largest value allowed is (2^64 - 1 - 6) / 10 = 1844674407370955160, so it
  // overflows, while the digit 5 above still fits.
  for (const char* text : {"18446744073709551616", "0x10000000000000000"}) {
    SCOPED_TRACE(text);
    const auto got = ParseUint64(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "value out of range");
  }
  EXPECT_EQ(ParseUint64("1_").error().Text(), "invalid syntax");
}

TEST(ParseBool, AcceptsExactlyTheTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(t);
    const auto got = ParseBool(t);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(f);
    const auto got = ParseBool(f);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
  // Matching is exact, so mixed case such as "tRUE" and surrounding blanks are refused.
  for (const char* bad : {"", "yes", "no", "tRUE", "TRue", " true", "true ", "2", "on"}) {
    SCOPED_TRACE(bad);
    const auto got = ParseBool(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "invalid syntax");
  }
}

// One side of the decimal point may be empty, as in ".5s" and "5.s". The long fraction of an hour
// keeps its first 18 digits, which come to just under 1200000000000 ns and truncate to
// 1199999999999. The negative limit reaches one nanosecond further than the positive one, hence
// the separate edge cases for kMin and kMax.
TEST(ParseDuration, AcceptsSequencesFractionsSignsAndEveryUnit) {
  constexpr auto kMax = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  constexpr auto kMin = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min());
  const struct {
    std::string text;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"10s", 10s},
      {"90m", 90min},
      {"1h30m", 90min},
      {"0.5h", 30min},
      {"-1m", -1min},
      {"+5s", 5s},
      {"1.5s", 1500ms},
      {".5s", 500ms},
      {"5.s", 5s},
      {"3ns", 3ns},
      {"3us", 3us},
      {"3\u00b5s", 3us},
      {"3\u03bcs", 3us},
      {"3ms", 3ms},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"1.0000000001s", 1s},  // below a nanosecond: truncated
      {"0.333333333333333333333333h", 1199999999999ns},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

// A unit name runs up to the next digit or point, so it takes in a trailing blank or a minus sign:
// "1s-1s" reports the unit "s-". A sign is accepted once, at the very start. The exemption from
// units covers a single "0", so "00" lacks one. 2562047h fits, but another 48m passes the limit,
// which lies at 47m16.854775807s.
TEST(ParseDuration, RejectsMissingUnitsAndBadSyntaxAndOverflow) {
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "invalid syntax"},
      {"+", "invalid syntax"},
      {"-", "invalid syntax"},
      {"s", "invalid syntax"},
      {".s", "invalid syntax"},
      {"1s ", "unknown unit \"s \" in duration"},
      {" 1s", "invalid syntax"},
      {"1s-1s", "unknown unit \"s-\" in duration"},
      {"--1s", "invalid syntax"},
      {"90", "missing unit in duration"},
      {"00", "missing unit in duration"},
      {"1h30", "missing unit in duration"},
      {"1d", "unknown unit \"d\" in duration"},
      {"1S", "unknown unit \"S\" in duration"},
      {"9223372036854775808ns", "value out of range"},
      {"-9223372036854775809ns", "value out of range"},
      {"2562048h", "value out of range"},
      {"2562047h48m", "value out of range"},
      {"99999999999999999999999999999s", "value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDuration(c.text);
    ASSERT_FALSE(got) << got->count();
    EXPECT_EQ(got.error().Text(), c.reason);
  }
}

}  // namespace
}  // namespace folionet::platform::env
