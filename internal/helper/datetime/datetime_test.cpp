/*
 * Checks the date helpers against fixed texts and by a round trip through the form format. The
 * cases gather at the edges: the first and last accepted years, dates before 1970, leap days and
 * the last second of a day. The fixture supplies the Russian and English month names that the
 * display dates need.
 */
#include "internal/helper/datetime/datetime.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "internal/service/i18n/testing.hpp"

namespace folionet::internal::helper::datetime {
namespace {

namespace chrono = std::chrono;
using namespace std::chrono_literals;

// Does not check that the date exists, so pass a real one: Day(2024, 2, 30) would quietly become 1
// March.
model::TimePoint Day(int y, unsigned m, unsigned d) {
  return chrono::sys_days(chrono::year(y) / chrono::month(m) / chrono::day(d));
}

using DatetimeTest = service::i18n::testing::RuEnLanguages;

TEST_F(DatetimeTest, DisplayDatesNameTheMonthInThePageLanguage) {
  const struct {
    const char* lang;
    model::TimePoint t;
    const char* want;
  } cases[] = {
      {"ru", Day(2024, 3, 5), "5 марта 2024"},
      {"en", Day(2024, 3, 5), "5 March 2024"},
      {"ru", Day(2023, 12, 25), "25 декабря 2023"},
      {"ru", Day(1000, 1, 1), "1 января 1000"},
      {"en", Day(9999, 12, 31), "31 December 9999"},
      {"en", Day(2023, 1, 31) + 23h + 59min + 59s, "31 January 2023"},  // no shift of zone
      {"de", Day(2024, 3, 5), "5  2024"},                               // no table: no name
  };
  for (const auto& c : cases) {
    // The trace names the failing row by its expected text, and EXPECT lets the remaining rows
    // run.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDateStr(c.lang, c.t), c.want);
  }
}

TEST_F(DatetimeTest, FormDatesRoundTrip) {
  // The time of day is dropped, not rounded: 13:00 still belongs to the 5th.
  EXPECT_EQ(FormatDateForm(Day(2024, 3, 5) + 13h), "2024-03-05");
  EXPECT_EQ(*ParseDateForm("2024-03-05"), Day(2024, 3, 5));
  // From 2262-04-12 on, a 64-bit count of nanoseconds since 1970 would overflow, so these dates
  // fail if the time point type is ever narrowed to that.
  for (model::TimePoint t : {Day(1000, 1, 1), Day(1678, 1, 1), Day(1969, 12, 31), Day(2024, 2, 29),
                             Day(2262, 4, 12), Day(2500, 1, 1), Day(9999, 12, 31)}) {
    const std::string text = FormatDateForm(t);
    SCOPED_TRACE(text);
    const auto back = ParseDateForm(text);
    // ASSERT rather than EXPECT, because the next line reads the value and there is none after a
    // failure.
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, t);
  }
}

TEST_F(DatetimeTest, RFC3339TimesAreUTCToTheSecond) {
  // The 999 ms must not round the seconds up to 08.
  EXPECT_EQ(FormatRFC3339(Day(2024, 3, 5) + 9h + 45min + 7s + 999ms), "2024-03-05T09:45:07Z");
  EXPECT_EQ(FormatRFC3339(Day(2023, 12, 31) + 23h + 59min + 59s), "2023-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339(Day(1969, 12, 31) + 12h), "1969-12-31T12:00:00Z");  // before the epoch
  EXPECT_EQ(FormatRFC3339(Day(9999, 12, 31) + 23h + 59min + 59s), "9999-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339(Day(1000, 1, 1)), "1000-01-01T00:00:00Z");
}

TEST_F(DatetimeTest, FormDatesMustBeStrictAndReal) {
  // "+024-01-01" and "2024-03-5x" have ten characters and both dashes in place, so only the digit
  // check rejects them. A trailing blank already fails on length.
  for (const char* bad :
       {"05.03.2024", "2024-3-5", "2024-02-30", "", "2023-02-29", "2024-13-01", "2024-00-10",
        "2024-01-00", "+024-01-01", "2024-03-05 ", "2024-03-5x", "2024-03-05T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDateForm(bad).has_value());
  }
  // Years a DATETIME column does not hold fail; five digits are no form date at all.
  EXPECT_EQ(ParseDateForm("0001-01-01").error().Text(),
            "parsing time \"0001-01-01\": year out of range");
  // The day just before the accepted range; its first day, 1000-01-01, is in the round trip above.
  EXPECT_FALSE(ParseDateForm("0999-12-31").has_value());
  EXPECT_EQ(ParseDateForm("20000-01-01").error().Text(),
            "parsing time \"20000-01-01\": want YYYY-MM-DD");
  EXPECT_EQ(ParseDateForm("2024-02-30").error().Text(),
            "parsing time \"2024-02-30\": day out of range");
}

}  // namespace
}  // namespace folionet::internal::helper::datetime
