/*
 * Turns UTC time points into text for pages, forms and feeds, and reads form dates back. The
 * formatters first cut a time point down to its calendar day; the display format then asks the
 * translations for the month's name. The parser checks shape, digits, year, month and day in that
 * order, so that each step can rely on the ones before it.
 */
#include "internal/helper/datetime/datetime.hpp"

#include <chrono>

#include <fmt/format.h>

#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::helper::datetime {
namespace {

namespace chrono = std::chrono;

// floor rounds towards the past, which matters before 1970: noon on 1969-12-31 is half a day below
// zero and must give day -1, where truncation would give 1970-01-01.
chrono::year_month_day Date(model::TimePoint t) {
  return chrono::year_month_day(chrono::floor<chrono::days>(t));
}

// The month's name in `lang`; `month` is its two-digit number.
std::string getMonthStr(std::string_view lang, std::string_view month) {
  return service::i18n::T(lang, fmt::format("m{}", month));
}

platform::Error ParseError(std::string_view text, std::string_view why) {
  return platform::Error(fmt::format("parsing time \"{}\": {}", text, why));
}

}  // namespace

std::string FormatDateStr(std::string_view lang, model::TimePoint t) {
  const chrono::year_month_day d = Date(t);
  // The zero padding is part of the translation key: March becomes "03" and is looked up as "m03".
  const std::string month = fmt::format("{:02}", static_cast<unsigned>(d.month()));
  return fmt::format("{} {} {:04}", static_cast<unsigned>(d.day()), getMonthStr(lang, month),
                     static_cast<int>(d.year()));
}

std::string FormatDateForm(model::TimePoint t) {
  const chrono::year_month_day d = Date(t);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::string FormatRFC3339(model::TimePoint t) {
  const auto day = chrono::floor<chrono::days>(t);
  const chrono::year_month_day d(day);
  // Since `day` is floored, the remainder is never negative: 1969-12-31T12:00 is -43200 s, its day
  // -86400 s, which leaves 43200 s, or 12:00:00. Fractions of a second are dropped.
  const chrono::hh_mm_ss time(chrono::floor<chrono::seconds>(t - day));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

platform::Result<model::TimePoint> ParseDateForm(std::string_view text) {
  // Indexes `text` without a bounds check, so it may be called only after the length test below. A
  // sign counts as a non-digit and gives -1, as for "+024".
  auto digits = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The length is tested first, as a shorter text has no character 4 or 7 to look at.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return platform::Fail(ParseError(text, "want YYYY-MM-DD"));
  }
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (year < 0 || month < 0 || day < 0) return platform::Fail(ParseError(text, "want YYYY-MM-DD"));
  // What a DATETIME column holds; a year below 1000 is no date it keeps.
  if (year < 1000) return platform::Fail(ParseError(text, "year out of range"));
  if (month < 1 || month > 12) return platform::Fail(ParseError(text, "month out of range"));
  const chrono::year_month_day date{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                    chrono::day(static_cast<unsigned>(day))};
  // Covers day 00, short months and leap years. Without it the conversion below would roll over,
  // turning 2024-02-30 into 2024-03-01.
  if (!date.ok()) return platform::Fail(ParseError(text, "day out of range"));
  return model::TimePoint(chrono::sys_days(date));
}

}  // namespace folionet::internal::helper::datetime
