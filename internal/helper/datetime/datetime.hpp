#pragma once

// Dates as pages show them and as the article form carries them. Time points are UTC
// (model::TimePoint), so their own zone is UTC and nothing is converted.

#include <string>
#include <string_view>

#include "internal/model/model.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::helper::datetime {

// "5 марта 2024" / "5 March 2024": the day without a leading zero, the month's name from the
// translation "m01".."m12" of `lang`, the four-digit year. A missing name leaves two blanks.
[[nodiscard]] std::string FormatDateStr(std::string_view lang, model::TimePoint t);

// "2024-03-05".
[[nodiscard]] std::string FormatDateForm(model::TimePoint t);

// "2024-03-05T09:45:00Z": the time to the second in UTC, as feeds, sitemaps and OpenGraph
// data carry it (RFC 3339).
[[nodiscard]] std::string FormatRFC3339(model::TimePoint t);

// The inverse of FormatDateForm: exactly four digits, dash, two digits, dash, two digits,
// naming a real calendar date that a DATETIME column holds (the years 1000 to 9999); midnight
// of that day. Fails with the text and the reason.
[[nodiscard]] platform::Result<model::TimePoint> ParseDateForm(std::string_view text);

}  // namespace folionet::internal::helper::datetime
