/*
 * Checks that the real pause and clock run by default, that a replacement takes over, and that
 * nullptr brings the real one back. The replacements are process-wide, so each test restores them
 * before it ends.
 */
#include "platform/pause.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

unsigned requested = 0;
void record_pause(unsigned milliseconds) { requested += milliseconds; }
platform::LocalTime fixed_clock() { return {1995, 7, 4, 23, 59}; }

TEST(Pause, SleepsAndCanBeReplaced) {
  requested = 0;
  auto start = std::chrono::steady_clock::now();
  platform::pause_ms(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  platform::set_pause_function(record_pause);
  start = std::chrono::steady_clock::now();
  platform::pause_ms(5000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(requested, 5000u);
  platform::set_pause_function(nullptr);
  start = std::chrono::steady_clock::now();
  platform::pause_ms(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // The total is still 5000, so the last pause went to the real sleep and not to the recorder.
  EXPECT_EQ(requested, 5000u);
}

TEST(Clock, CanBeReplaced) {
  platform::set_clock_function(fixed_clock);
  platform::LocalTime t = platform::local_now();
  EXPECT_EQ(t.year, 1995);
  EXPECT_EQ(t.minute, 59);
  platform::set_clock_function(nullptr);
  t = platform::local_now();
  // The fixed clock says 1995, so this year can only come from the restored clock.
  EXPECT_GE(t.year, 2000);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

}  // namespace
