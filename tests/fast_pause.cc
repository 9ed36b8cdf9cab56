// Linked into the test build of the program only: shortens the one-second
// retry pause to one millisecond so that lock tests finish quickly.
#include <time.h>

#include "platform/pause.h"

namespace {

void short_pause(unsigned milliseconds) {
  timespec t{0, static_cast<long>(milliseconds) * 1000L};  // a thousandth of the real pause
  nanosleep(&t, nullptr);
}

const bool installed = [] {
  platform::set_pause_function(short_pause);
  return true;
}();

}  // namespace
