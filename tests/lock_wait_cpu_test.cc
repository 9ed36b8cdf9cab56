// A run that finds a user record locked by another process waits for it with
// its one-second pauses, not by spinning: the wait costs next to no CPU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bbsdata/layouts.h"
#include "run_harness.h"
#include "test_support.h"
#include "tools/sample_board.h"

namespace {

using testing_support::TempDir;

// Starts the program in a child process while the test holds a lock on the first user record, then
// compares elapsed time with processor time. The lock has to be in place before the clock starts
// and the child is forked. The parent collects the child with wait4, which gives exit status and
// resource usage together. Long elapsed time shows that the run met the lock, and little processor
// time shows that it slept there.
constexpr int kHoldSeconds = 5;

TEST(LockWaitCpu, WaitingFiveSecondsForALockedRecordCostsUnder50msCpu) {
  TempDir dir;
  testing_support::make_directory(dir / "start");
  tools::SampleBoard board = tools::build_sample_board(dir / "bbs");
  tools::SampleConfig config;
  config.tribbs_path = board.directory;
  config.log_on = false;
  tools::write_sample_config(dir / "start", config);
  testing_support::write_file(dir / "start/msg.txt", "Hello @FIRST@\r\n");
  const int level = board.users[0].security_level;

  // The first user's record: the scan's first transfer waits for it.
  harness::LockHolder holder(tools::board_file_path(board.directory, "MWORK\\USERS.DAT"), 0,
                             static_cast<off_t>(bbsdata::user_record::kSize), kHoldSeconds * 1000);
  ASSERT_TRUE(holder.locked());
  auto started = std::chrono::steady_clock::now();
  pid_t run = fork();
  if (run == 0) {
    // The child has to leave through _exit when a step fails; returning would run the rest of the
    // test a second time in the forked copy.
    if (chdir((dir / "start").c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string level_arg = "/L=" + std::to_string(level);
    execl(VARO_BINARY, VARO_BINARY, "/F=The_Sysop", level_arg.c_str(), "/S=Hello", "0", "1", "msg.txt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(run, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(run, &status, 0, &usage), run);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  holder.release();

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child may reach the lock some time after the clock started, so one second of slack is
  // allowed: 5 - 1.0 = 4 s.
  EXPECT_GE(wall, kHoldSeconds - 1.0) << "the run did not wait for the lock";
  double cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  EXPECT_LT(cpu_ms, 50.0) << "user+system CPU of the waiting run";
}

}  // namespace
