// Pauses and the clock, behind seams that tests replace.
#pragma once

namespace platform {

// Sleeps for the given number of milliseconds (no busy-wait).
void pause_ms(unsigned milliseconds);
using PauseFunction = void (*)(unsigned milliseconds);
// Replaces the pause; nullptr restores the real sleep.
void set_pause_function(PauseFunction function);

struct LocalTime {
  int year;    // four digits
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
};
LocalTime local_now();
using ClockFunction = LocalTime (*)();
// Replaces the clock; nullptr restores the real local time.
void set_clock_function(ClockFunction function);

}  // namespace platform
