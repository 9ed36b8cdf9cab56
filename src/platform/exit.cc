/*
 * Buffers standard output, sends it to a sink or to descriptor 1, and carries a lost write into
 * the exit status. A flush keeps the first errno; finish_stdout closes the descriptor and turns
 * that errno into a message and a status. exit_program ends with this step unless a handler takes
 * over. guard_standard_streams belongs before other files are opened, since a file could otherwise
 * get the number of a closed standard stream.
 */
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/os_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kStdoutFlushSize = 4096;

// Constant initialization gives these their values before any constructor runs, so early output
// and endings find them ready.
constinit bool g_exiting = false;
constinit int g_exit_status = 0;
constinit StdoutSink g_sink = nullptr;
constinit ExitHandler g_exit_handler = nullptr;
constinit const char* g_program_name = "varo";
constinit bool g_stdout_closed_at_start = false;
constinit bool g_stdin_closed_at_start = false;
constinit int g_stdout_error = 0;  // errno of the first lost write
constinit int g_lost_output_status = 1;

// The stream is gone or full: the rest is dropped, and the first errno kept.
void write_fd(int fd, const char* data, std::size_t left, int* error) {
  int failure = write_fully(fd, data, left, false);
  if (failure != 0 && error != nullptr && *error == 0) *error = failure;
}

void write_fd1(const std::string& bytes) { write_fd(1, bytes.data(), bytes.size(), &g_stdout_error); }

// The buffer is flushed when the program ends without exit_program too.
struct StdoutBuffer {
  std::string pending;
  ~StdoutBuffer() { flush(); }
  void flush() {
    if (pending.empty()) return;
    // The bytes leave pending before they are sent, so a sink that writes or flushes itself does
    // not send them twice.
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

std::string loss_text(int error) {
  if (g_stdout_closed_at_start) return "standard output is closed: nothing could be shown";
  if (error != 0) return std::string("error writing standard output: ") + std::strerror(error);
  return {};
}

}  // namespace

void exit_program(int status) {
  // An ending reached from within an ending (the report of a failed close)
  // finishes it; the status of the first ending stands.
  if (!g_exiting) {
    g_exiting = true;
    g_exit_status = status;
  }
  close_kept_at_exit();
  if (g_exit_handler != nullptr) {
    flush_stdout();
    std::fflush(nullptr);
    // A handler may leave by an exception; with the flag already reset, a later ending records its
    // own status.
    g_exiting = false;
    g_exit_handler(g_exit_status);
  }
  int final_status = finish_stdout(g_exit_status);
  std::fflush(nullptr);
  // _Exit runs no destructors, so the buffer and the stdio streams have to be flushed before it.
  std::_Exit(final_status);
}

void guard_standard_streams(const char* program_name) {
  g_program_name = program_name;
  // One poll tells which of the three are closed (POLLNVAL).
  pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int polled;
  do {
    polled = poll(streams, 3, 0);
  } while (polled < 0 && errno == EINTR);
  // Goes upwards, so the numbers below fd are in use when its turn comes.
  for (int fd = 0; fd <= 2; ++fd) {
    // If poll itself failed, fcntl is asked instead, and EBADF alone counts as closed.
    if (polled >= 0 ? (streams[fd].revents & POLLNVAL) == 0 : (fcntl(fd, F_GETFD) != -1 || errno != EBADF)) continue;
    // open gives the lowest free number, which is this one.
    int null_fd = os().open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (null_fd >= 0 && null_fd != fd) os().close(null_fd);
    if (fd == 0) g_stdin_closed_at_start = true;
    if (fd == 1) g_stdout_closed_at_start = true;
  }
  // A write to a broken pipe then fails with EPIPE, which can be reported, instead of ending the
  // program.
  std::signal(SIGPIPE, SIG_IGN);
}

bool stdin_closed_at_start() { return g_stdin_closed_at_start; }

void write_stderr_line(const std::string& text) {
  std::string line = std::string(g_program_name) + ": " + text + "\n";
  write_fd(2, line.data(), line.size(), nullptr);
}

int finish_stdout(int status) {
  flush_stdout();
  int error = g_stdout_error;
  if (std::fflush(stdout) != 0 && error == 0) error = errno;
  if (std::ferror(stdout) && error == 0) error = EIO;
  // Closing can bring up a write error that came late. An earlier error has precedence, and a
  // descriptor already closed is no loss.
  if (os().close(1) != 0 && errno != EINTR && errno != EBADF && error == 0) error = errno;
  const std::string lost = loss_text(error);
  if (lost.empty()) return status;
  write_stderr_line(lost);
  // A failure status of the program stands; a lost output replaces just the 0.
  return status == 0 ? g_lost_output_status : status;
}

void set_lost_output_status(int status) { g_lost_output_status = status; }

std::string stdout_loss_text() {
  flush_stdout();
  return loss_text(g_stdout_error);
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
  // Text gathered so far still goes to the former target.
  flush_stdout();
  g_sink = sink;
}

}  // namespace platform
