// Linked into the test build of the program only: shortens the one-second
// retry pause to one millisecond so that lock tests finish quickly, and,
// when VARO_TEST_PAUSE_LOG names a file, adds one byte to it per pause, so
// that a test can tell how often the run waited.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/pause.h"

namespace {

void short_pause(unsigned milliseconds) {
  if (const char* log = std::getenv("VARO_TEST_PAUSE_LOG")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, "p", 1) != 1) {
      }
      close(fd);
    }
  }
  timespec t{0, static_cast<long>(milliseconds) * 1000L};  // a thousandth of the real pause
  nanosleep(&t, nullptr);
}

const bool installed = [] {
  platform::set_pause_function(short_pause);
  return true;
}();

}  // namespace
