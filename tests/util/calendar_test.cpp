/*
 * Checks date parsing, printing and day counting against fixed dates, and that today's date can be
 * had.
 */
#include "util/calendar.h"

#include <gtest/gtest.h>

namespace ostrel::calendar {
namespace {

// 2024 is a leap year and 2025 is not, so 29 February passes only for 2024.
TEST(CalendarTest, ParsesOnlyRealDaysInTheStrictForm) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"2025-03-10", true},  {"2024-02-29", true},  {"2027-13-45", false}, {"2025-02-29", false},
      {"2025-04-31", false}, {"2025-1-05", false},  {"next year", false},  {" 2025-03-10", false},
      {"2025-03-10x", false}, {"", false},         {"2025-00-10", false}, {"+025-03-10", false},
  };
  for (const auto& c : cases) {
    const auto date = parse_date(c.text);
    EXPECT_EQ(date.has_value(), c.ok) << c.text;
    // Printing the date back catches a parse that accepts the text but yields another day.
    if (date) {
      EXPECT_EQ(format_date(*date), c.text);
    }
  }
}

TEST(CalendarTest, WholeDaysBetweenDates) {
  const Date as_of = *parse_date("2025-03-10");
  // The count runs from the first argument to the second, so an earlier second date is negative.
  EXPECT_EQ(days_between(as_of, *parse_date("2025-03-09")), -1);
  EXPECT_EQ(days_between(as_of, *parse_date("2025-04-10")), 31);
  // The leap day lies between: 28 to 29 February is one day, and 1 March is the second.
  EXPECT_EQ(days_between(*parse_date("2024-02-28"), *parse_date("2024-03-01")), 2);
  EXPECT_TRUE(today_utc().ok());
}

}  // namespace
}  // namespace ostrel::calendar
