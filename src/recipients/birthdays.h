// Which birthdays a date form greets: /D=USER today's, /D=WEEK those of
// today and the six days after it (a run once a week greets each birthday
// once). A day is a month and a day of the calendar, so a week across the
// end of the year reaches into January, and 29 February is among the days
// only in a leap year, as a daily run would meet it.
#pragma once
#include <vector>

#include "platform/pause.h"
#include "recipients/command_line.h"

namespace recipients {

struct MonthDay {
  int month = 0;
  int day = 0;
  bool operator==(const MonthDay&) const = default;
};

// How many days the form greets, from today on.
inline constexpr int kWeekDays = 7;
int days_greeted(DateForm form);

// The days from `today` on, `count` of them, in calendar order.
std::vector<MonthDay> days_from(const platform::LocalTime& today, int count);

// Whether a birth date read as month and day falls on one of the days.
bool born_on_one_of(const std::vector<MonthDay>& days, int month, int day);

}  // namespace recipients
