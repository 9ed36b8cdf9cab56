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
#include "test_support.h"
#include "tools/sample_board.h"

namespace {

using testing_support::TempDir;

constexpr int kHoldSeconds = 5;

// Forks a process that holds an OFD write lock on [start, start + length) of
// the file for kHoldSeconds; returns once the lock is held.
pid_t hold_lock(const std::string& path, off_t start, off_t length) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR);
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = start;
    request.l_len = length;
    char result = fd >= 0 && fcntl(fd, F_OFD_SETLK, &request) == 0 ? 'y' : 'n';
    if (write(ready[1], &result, 1) != 1) _exit(1);
    timespec hold{kHoldSeconds, 0};
    while (nanosleep(&hold, &hold) != 0) {
    }
    _exit(0);  // the lock goes with the process
  }
  close(ready[1]);
  char result = 'n';
  if (pid < 0 || read(ready[0], &result, 1) != 1 || result != 'y') {
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  close(ready[0]);
  return pid;
}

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
  pid_t holder = hold_lock(tools::board_file_path(board.directory, "MWORK\\USERS.DAT"), 0,
                          static_cast<off_t>(bbs::user_record::kSize));
  ASSERT_GT(holder, 0);
  auto started = std::chrono::steady_clock::now();
  pid_t run = fork();
  if (run == 0) {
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
  waitpid(holder, nullptr, 0);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(wall, kHoldSeconds - 1.0) << "the run did not wait for the lock";
  double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  EXPECT_LT(cpu_ms, 50.0) << "user+system CPU of the waiting run";
}

}  // namespace
