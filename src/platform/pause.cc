/*
 * Serves pauses, local time and a monotonic clock, each through a function pointer that is null by
 * default. A null pointer selects the real system call; otherwise the replacement gets the
 * request. The three pointers are independent, so replacing the pause does not move either clock.
 */
#include "platform/pause.h"

#include "platform/exit.h"

#include <time.h>

#include <cerrno>

namespace platform {
namespace {

// Constant-initialized, so a replacement installed by a static initializer
// elsewhere is never overwritten.
constinit PauseFunction g_pause = nullptr;
constinit ClockFunction g_clock = nullptr;
constinit MonotonicFunction g_monotonic = nullptr;

void real_pause(unsigned milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the unslept time back into remaining, so an unrelated signal does not restart
  // the full pause.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR && !interrupt_requested()) {
  }
}

LocalTime real_now() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

std::int64_t real_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2345; the fraction below a millisecond is dropped.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void pause_ms(unsigned milliseconds) {
  if (g_pause != nullptr) {
    g_pause(milliseconds);
  } else {
    real_pause(milliseconds);
  }
}

void set_pause_function(PauseFunction function) { g_pause = function; }

LocalTime local_now() { return g_clock != nullptr ? g_clock() : real_now(); }

void set_clock_function(ClockFunction function) { g_clock = function; }

std::int64_t monotonic_ms() { return g_monotonic != nullptr ? g_monotonic() : real_monotonic_ms(); }

void set_monotonic_function(MonotonicFunction function) { g_monotonic = function; }

}  // namespace platform
