#include "platform/exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr int kMaxExitRoutines = 32;
constexpr std::size_t kStdoutFlushSize = 4096;

constinit ExitRoutine g_routines[kMaxExitRoutines] = {};
constinit int g_routine_count = 0;
constinit bool g_exiting = false;
constinit int g_exit_status = 0;
constinit StdoutSink g_sink = nullptr;
constinit ExitHandler g_exit_handler = nullptr;

void write_fd1(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(1, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard output is gone; the rest is dropped
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The buffer is flushed when the program ends without exit_program too.
struct StdoutBuffer {
  std::string pending;
  ~StdoutBuffer() { flush(); }
  void flush() {
    if (pending.empty()) return;
    std::string bytes;
    bytes.swap(pending);
    if (g_sink != nullptr) {
      g_sink(bytes);
    } else {
      write_fd1(bytes);
    }
  }
};

StdoutBuffer& stdout_buffer() {
  static StdoutBuffer buffer;
  return buffer;
}

}  // namespace

void register_exit_routine(ExitRoutine routine) {
  if (routine != nullptr && g_routine_count < kMaxExitRoutines) g_routines[g_routine_count++] = routine;
}

void exit_program(int status) {
  // A routine that itself ends the program carries on with the routines
  // still left; the status of the first ending stands.
  if (!g_exiting) {
    g_exiting = true;
    g_exit_status = status;
  }
  while (g_routine_count > 0) {
    ExitRoutine routine = g_routines[--g_routine_count];
    routine();
  }
  flush_stdout();
  std::fflush(nullptr);
  if (g_exit_handler != nullptr) {
    g_exiting = false;
    g_exit_handler(g_exit_status);
  }
  std::_Exit(g_exit_status);
}

void set_exit_handler(ExitHandler handler) { g_exit_handler = handler; }

void write_stdout(const std::string& text) {
  StdoutBuffer& buffer = stdout_buffer();
  buffer.pending += text;
  if (buffer.pending.size() >= kStdoutFlushSize) buffer.flush();
}

void flush_stdout() { stdout_buffer().flush(); }

bool stdout_is_terminal() { return isatty(1) == 1; }

void set_stdout_sink(StdoutSink sink) {
  flush_stdout();
  g_sink = sink;
}

}  // namespace platform
