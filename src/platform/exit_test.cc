#include "platform/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host_file.h"
#include "platform/os_calls.h"
#include "test_support.h"

namespace {

// Runs the body in a child with standard output on a pipe; returns what it
// wrote and its exit status.
template <typename Body>
std::pair<std::string, int> run_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {"", -1};
  platform::flush_stdout();  // nothing pending may reach the child's output
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    _exit(99);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// A log kept open is closed on the way out, and a close that fails is
// reported; the report may end the program itself, and the first ending's
// status stands.
TEST(ExitProgram, ClosesTheKeptFileReportsAFailedCloseAndFlushesOutput) {
  testing_support::TempDir dir;
  const std::string log = dir / "LOG.TXT";
  auto [output, status] = run_child([&] {
    platform::OsFault fault;
    fault.call = platform::OsCall::close;
    fault.path = "LOG.TXT";
    platform::set_os_fault(fault);
    platform::set_kept_close_report([](const std::string& path, int error) {
      platform::write_stdout("[" + path.substr(path.size() - 7) + " " + platform::error_text(error) + "]");
      platform::exit_program(9);
    });
    int error = 0;
    if (!platform::open_kept_append(log, true, &error)) _exit(98);
    platform::write_stdout("text;");
    platform::exit_program(3);
  });
  EXPECT_EQ(output, "text;[LOG.TXT Input/output error]");
  EXPECT_EQ(status, 3);
}

struct Ended {
  int status;
};
void throw_ended(int status) { throw Ended{status}; }
void returning_handler(int) {}

// A fuzz target lives through many endings: each one closes the kept file
// and reaches the handler with its own status, and a handler that returns
// does not keep the process alive.
TEST(ExitProgram, HandlerReplacesTheEndingAndEachEndingStartsAfresh) {
  testing_support::TempDir dir;
  auto [output, status] = run_child([&] {
    platform::set_exit_handler(throw_ended);
    for (int ending : {4, 7}) {
      int error = 0;
      if (!platform::open_kept_append(dir / "LOG.TXT", true, &error)) _exit(98);
      try {
        platform::exit_program(ending);
      } catch (const Ended& ended) {
        platform::write_stdout("[" + std::to_string(ended.status) + (platform::kept_append_open() ? " open]" : "]"));
      }
    }
    platform::set_exit_handler(returning_handler);
    platform::exit_program(5);
  });
  EXPECT_EQ(output, "[4][7]");
  EXPECT_EQ(status, 5);
}

std::string captured;
void capture(const std::string& bytes) { captured += bytes; }

TEST(StandardOutput, IsBufferedUntilFullOrFlushed) {
  captured.clear();
  platform::set_stdout_sink(capture);
  platform::write_stdout("small");
  EXPECT_EQ(captured, "");
  platform::flush_stdout();
  EXPECT_EQ(captured, "small");
  platform::write_stdout(std::string(5000, 'x'));
  EXPECT_EQ(captured.size(), 5005u);
  platform::set_stdout_sink(nullptr);
}

}  // namespace
