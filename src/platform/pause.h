// Pauses and the clocks, behind seams that tests replace.
#pragma once
#include <cstdint>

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

// Milliseconds of a clock that only goes forward (for redraw limits).
std::int64_t monotonic_ms();
using MonotonicFunction = std::int64_t (*)();
// Replaces it; nullptr restores the real one.
void set_monotonic_function(MonotonicFunction function);

}  // namespace platform
