/*
 * Converts between ten-character date text and calendar dates, and does day arithmetic on them.
 * parse_date checks the shape first, then the digits, then the calendar, and gives none at the
 * first check that fails.
 */
#include "util/calendar.h"

#include <cstdio>

namespace ostrel::calendar {

namespace {

// The number written by the digits text[at, at + count), or none when any
// of them is not an ASCII digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  // Does no bounds check: the caller makes sure that at + count lies within the text.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
  // The length is tested first, which makes the fixed positions used here and below valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const Date date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                  std::chrono::day(static_cast<unsigned>(*day))};
  // A year_month_day can hold a day that does not exist, such as 2025-02-29, so ok() has to
  // decide.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_date(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

int64_t days_between(const Date& from, const Date& to) {
  // Counting goes through day numbers, so month lengths and leap days are accounted for:
  // 2024-02-28 to 2024-03-01 is 2.
  return (std::chrono::sys_days(to) - std::chrono::sys_days(from)).count();
}

Date today_utc() { return Date(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())); }

}  // namespace ostrel::calendar
