/*
 * Birthday days come from walking the calendar one day at a time from today; matching a birth date
 * is a plain search of the list this builds.
 */
#include "recipients/birthdays.h"

#include <algorithm>

namespace recipients {

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap_year(year)) return 29;
  return kDays[(month - 1) % 12];
}

}  // namespace

int days_greeted(DateForm form) { return form == DateForm::WEEK ? kWeekDays : 1; }

std::vector<MonthDay> days_from(const platform::LocalTime& today, int count) {
  std::vector<MonthDay> days;
  int year = today.year, month = today.month, day = today.day;
  for (int i = 0; i < count; ++i) {
    days.push_back({month, day});
    // After 31 December the day becomes 32 and the month 13, giving 1 January; the year moves too,
    // so a later February gets its own length.
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  return days;
}

bool born_on_one_of(const std::vector<MonthDay>& days, int month, int day) {
  return std::find(days.begin(), days.end(), MonthDay{month, day}) != days.end();
}

}  // namespace recipients
