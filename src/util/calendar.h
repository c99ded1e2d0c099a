// Calendar dates as answers use them: one strict reader of "YYYY-MM-DD" for
// every caller, the writer, whole-day differences and today's UTC date.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::calendar {

using Date = std::chrono::year_month_day;

// The date written exactly as four digits, '-', two digits, '-', two digits
// (the whole text, no blanks) naming a real calendar day; none otherwise
// ("2027-13-45", "2025-02-29", "2025-1-05" and "next year" are none).
std::optional<Date> parse_date(std::string_view text);

// "YYYY-MM-DD".
std::string format_date(const Date& date);

// Whole days from `from` to `to`: negative when `to` is earlier.
int64_t days_between(const Date& from, const Date& to);

// Today's date in UTC.
Date today_utc();

}  // namespace ostrel::calendar
