// The days a date form greets, at the month's and the year's turns and
// around 29 February.
#include "recipients/birthdays.h"

#include <gtest/gtest.h>

namespace {

using recipients::MonthDay;

// days_from reads the year, month and day alone, so the fixed 12 and 0 have no effect on any
// expected list.
platform::LocalTime on(int year, int month, int day) { return {year, month, day, 12, 0}; }

TEST(Birthdays, AWeekRunsOverTheEndsOfMonthAndYearAndMeets29FebruaryOnlyInALeapYear) {
  struct Case {
    const char* name;
    platform::LocalTime today;
    std::vector<MonthDay> days;
  };
  // The two centuries pin both halves of the leap rule: 2100 divides by 100 but not by 400, so 1
  // March follows 28 February, while 2000 divides by 400 and keeps the 29th.
  const Case cases[] = {
      {"within a month", on(2026, 6, 10), {{6, 10}, {6, 11}, {6, 12}, {6, 13}, {6, 14}, {6, 15}, {6, 16}}},
      {"end of a 30-day month", on(2026, 4, 28), {{4, 28}, {4, 29}, {4, 30}, {5, 1}, {5, 2}, {5, 3}, {5, 4}}},
      {"turn of the year", on(2026, 12, 29), {{12, 29}, {12, 30}, {12, 31}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {"February of a leap year", on(2028, 2, 25), {{2, 25}, {2, 26}, {2, 27}, {2, 28}, {2, 29}, {3, 1}, {3, 2}}},
      {"February of a common year", on(2027, 2, 25), {{2, 25}, {2, 26}, {2, 27}, {2, 28}, {3, 1}, {3, 2}, {3, 3}}},
      {"a century that is no leap year", on(2100, 2, 27),
       {{2, 27}, {2, 28}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
      {"a century that is one", on(2000, 2, 27), {{2, 27}, {2, 28}, {2, 29}, {3, 1}, {3, 2}, {3, 3}, {3, 4}}},
      {"29 February itself", on(2028, 2, 29), {{2, 29}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taking the count from days_greeted checks the week's length of seven along with the dates.
    EXPECT_EQ(recipients::days_from(c.today, recipients::days_greeted(recipients::DateForm::WEEK)), c.days);
  }
}

TEST(Birthdays, TheDailyFormGreetsTodayAloneAndABirthDateMatchesByMonthAndDay) {
  const auto today = recipients::days_from(on(2026, 12, 31), recipients::days_greeted(recipients::DateForm::BIRTHDAY));
  EXPECT_EQ(today, (std::vector<MonthDay>{{12, 31}}));
  // This week runs from 29 December to 4 January, so 5 January and 28 December are the nearest
  // days outside it on either side.
  const auto week = recipients::days_from(on(2026, 12, 29), recipients::kWeekDays);
  EXPECT_TRUE(recipients::born_on_one_of(week, 1, 4));
  EXPECT_FALSE(recipients::born_on_one_of(week, 1, 5));
  EXPECT_FALSE(recipients::born_on_one_of(week, 12, 28));
  // Months and days in the list start at 1, so a date of zeros matches nothing.
  EXPECT_FALSE(recipients::born_on_one_of(week, 0, 0)) << "an empty birth date";
}

}  // namespace
