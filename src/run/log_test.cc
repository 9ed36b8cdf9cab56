// varo.log byte for byte on disk (CR LF line ends): the start line written
// while VARO.CFG is read, message entries, the family error line, the date
// and time texts through the clock seam, and the log of a whole run.
#include "run/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/host_file.h"
#include "platform/os_calls.h"
#include "platform/pause.h"
#include "bbsdata/texts.h"
#include "program_fixture.h"
#include "run/config.h"
#include "run_fixture.h"

namespace {

using ::testing::ExitedWithCode;
using testing_support::exists;
using testing_support::read_file;
using testing_support::write_file;

// The time that fixed_clock gives. It is read at each call, so a test changes the time by
// assigning here, without installing the clock again.
platform::LocalTime g_now;
platform::LocalTime fixed_clock() { return g_now; }

std::string config_with(const std::vector<std::string>& log_lines, const std::string& family = "2.00") {
  std::string text = "[FAMILY=" + family + "]\r\n";
  for (const std::string& line : log_lines) text += line + "\r\n";
  return text + "[TRIBBS_PATH=C:\\BBS]\r\n[NODE_NUMBER=1]\r\n[VIDEO_MODE=BIOS]\r\n[DONT_ADD_REG=]\r\n";
}

// Pins the clock, so that the start line has the same bytes in each test, and reads the log back
// from disk rather than trusting the run's own state.
class Log : public program_fixture::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Year, month, day, hour, minute. The last four have one digit each, so the expected
    // "07/03/95" and "09:05" depend on zero padding too.
    g_now = {1995, 7, 3, 9, 5};
    platform::set_clock_function(fixed_clock);
  }
  std::string log() const { return read_file(dir / "varo.log"); }
};

// The cases cover the two-digit year at the turn of the century (2000 gives "00"), midnight as
// "00:00" and the last minute of a day on the 24-hour clock.
TEST_F(Log, DateAndTimeTexts) {
  struct Case {
    platform::LocalTime now;
    const char* date;
    const char* time;
  } cases[] = {
      {{1995, 7, 3, 9, 5}, "07/03/95", "09:05"},
      {{2000, 1, 1, 0, 0}, "01/01/00", "00:00"},
      {{2001, 12, 31, 23, 59}, "12/31/01", "23:59"},
  };
  for (const Case& c : cases) {
    g_now = c.now;
    EXPECT_EQ(bbsdata::date_text(), c.date);
    EXPECT_EQ(bbsdata::time_text(), c.time);
  }
}

// read_config itself writes the start line: the file is compared once before anything is posted,
// then again as a whole, so the later pieces must leave that line as it was.
TEST_F(Log, LogModeOnCreatesTheLogWithItsStartLineAndEntriesFollow) {
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_TRUE(ctx.log.enabled);
  EXPECT_EQ(ctx.setup.settings.log_path, dir.path() + "\\varo.log");
  EXPECT_EQ(log(), "[ DATE : 07/03/95 & TIME : 09:05 ]\r\n");

  run::log_message(ctx.setup.settings, ctx.log, "Carla Mendes", "ALL", "News", "ALL MODE");
  run::append_to_log(ctx.setup.settings, ctx.log, message::kLogSeparator);
  EXPECT_EQ(log(),
            "[ DATE : 07/03/95 & TIME : 09:05 ]\r\n"
            "\r\nMAIL FROM : Carla Mendes\r\n     TO   : ALL\r\nSUBJECT   : News\r\nMODE      : ALL MODE \r\n"
            "                         -------------------\r\n");
}

// Each ON line is acted on as it is read, and the second start line is added after the first
// instead of replacing the file.
TEST_F(Log, EveryOnLineWritesAStartLineAndOffDoesNotUndoIt) {
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]", "[LOG_MODE=OFF]", "[LOG_MODE=ON]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_TRUE(ctx.log.enabled);
  EXPECT_EQ(log(), "[ DATE : 07/03/95 & TIME : 09:05 ]\r\n[ DATE : 07/03/95 & TIME : 09:05 ]\r\n");
}

TEST_F(Log, AReadOnlyLogIsMadeWritableAndAppendedTo) {
  write_file(dir / "VARO.LOG", "earlier\r\n");
  ASSERT_EQ(::chmod((dir / "VARO.LOG").c_str(), 0444), 0);
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_EQ(read_file(dir / "VARO.LOG"), "earlier\r\n[ DATE : 07/03/95 & TIME : 09:05 ]\r\n");
  // Checked apart from the content, because a process running as root can append to a 0444 file
  // without changing its mode.
  EXPECT_NE(std::filesystem::status(dir / "VARO.LOG").permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_FALSE(exists(dir / "varo.log")) << "the existing log is used, whatever its letter case";
}

TEST_F(Log, ALogThatCannotBeOpenedSwitchesTheLogOffSilently) {
  // A directory cannot be opened for writing even by root, so the failure does not depend on who
  // runs the test.
  testing_support::make_directory(dir / "varo.log");  // exists, but is no file
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]"}));
  // Has to return here: a log that cannot be opened ends the logging, not the run.
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_FALSE(ctx.log.enabled);
  EXPECT_EQ(take_output(), "");
  run::log_message(ctx.setup.settings, ctx.log, "a", "b", "c", "ALL MODE");  // dropped without a word
  EXPECT_EQ(take_output(), "");
}

TEST_F(Log, LogModeOffTouchesNoFileNotEvenForTheFamilyError) {
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=OFF]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_FALSE(ctx.log.enabled);
  run::append_to_log(ctx.setup.settings, ctx.log, "never\n");  // a piece goes to an existing log only
  EXPECT_FALSE(exists(dir / "varo.log"));

  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=OFF]"}, "2.01"));
  // EXPECT_EXIT runs the statement in a child process, so the test goes on after the exit. Files
  // the child makes would stay on disk, which is why the check that follows means something.
  EXPECT_EXIT(program_fixture::end_if_stopped(ctx, run::read_config(ctx)), ExitedWithCode(255), "");
  EXPECT_FALSE(exists(dir / "varo.log"));
}

TEST_F(Log, TheFamilyErrorLineAndItsCauseFollowTheStartLine) {
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]"}, "1.00"));
  EXPECT_EXIT(program_fixture::end_if_stopped(ctx, run::read_config(ctx)), ExitedWithCode(255), "");
  EXPECT_EQ(log(),
            "[ DATE : 07/03/95 & TIME : 09:05 ]\r\n"
            "Error : Incorrect VARO family version, please check CFG File ...\r\n"
            "Warning : " + dir / "VARO.CFG" + " line 1: [FAMILY=1.00]: the value 1.00 is not allowed (this VARO's "
            "family is 2.00)\r\n");
}

// The host's calls, but giving a lock up fails with EBADF.
int refuse_unlock(int fd, int command, struct flock* lock) {
  // Only giving up is refused. Taking a lock still reaches the host, so the test starts from a
  // lock that is really held.
  if (lock->l_type == F_UNLCK) {
    errno = EBADF;
    return -1;
  }
  // Uses the host's own table, not the installed one, which would lead back into this function.
  return platform::host_os_calls().fcntl_lock(fd, command, lock);
}

TEST_F(Log, ALockTheHostWillNotGiveUpIsLogged) {
  write_file(dir / "VARO.CFG", config_with({"[LOG_MODE=ON]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  write_file(dir / "MCONF.DAT", std::string(2048, '\0'));
  platform::HostFile file = platform::HostFile::open(dir / "MCONF.DAT", false).file;
  ASSERT_TRUE(file.is_open());
  const platform::OsCalls& refusing =
      testing_support::host_calls_with([](platform::OsCalls& calls) { calls.fcntl_lock = refuse_unlock; });
  {
    // Start 1024 and length 1024 cover bytes 1024 to 2047, the inclusive range that the log line
    // names.
    platform::RegionLock lock(file, 1024, 1024, platform::LockKind::ofd);
    ASSERT_TRUE(lock.held());
    platform::set_os_calls(&refusing);
    // The failure comes back as false, and its text reaches the log through the report that
    // run::Program installs while it lives.
    EXPECT_FALSE(lock.release());
    EXPECT_TRUE(lock.release()) << "not tried again: nothing is left to give up";
    // Puts the usual calls back before the block ends, so the lock's destructor and the later
    // tests do not meet the refusing one.
    platform::set_os_calls(nullptr);
  }
  EXPECT_EQ(log(), "[ DATE : 07/03/95 & TIME : 09:05 ]\r\n"
                   "Unable to release the lock of bytes 1024 to 2047 of " + (dir / "MCONF.DAT") +
                   " (Bad file descriptor)\r\n");
}

TEST(RunLog, ARunWithTwoPostingsAddsItsStartLineTwoEntriesItsSummaryAndTheSeparator) {
  run_fixture::BoardRun run;  // LOG_MODE ON
  run.write_message("hi\r\n");
  write_file(run.path("varo.log"), "previous run\r\n");
  auto result = run.varo("/L=50");  // Desmond Okafor and Nadia Petrov
  ASSERT_EQ(result.status, 0) << result.output;
  std::string log = run.log();
  std::smatch start;
  // This test does not use the pinned clock, so date and time are matched by their form only. The
  // "previous run" line in front shows that the run appended to the log it found.
  const std::regex start_line("^previous run\r\n\\[ DATE : \\d\\d/\\d\\d/\\d\\d & TIME : \\d\\d:\\d\\d \\]\r\n");
  ASSERT_TRUE(std::regex_search(log, start, start_line)) << log;
  // The match starts at the file's first byte, so its length is the offset of the first entry.
  std::size_t after_start = static_cast<std::size_t>(start.length(0));
  EXPECT_EQ(log.substr(after_start),
            "\r\nMAIL FROM : Carla Mendes\r\n     TO   : Desmond Okafor\r\nSUBJECT   : Hello there\r\n"
            "MODE      : LEVEL MODE \r\n"
            "\r\nMAIL FROM : Carla Mendes\r\n     TO   : Nadia Petrov\r\nSUBJECT   : Hello there\r\n"
            "MODE      : LEVEL MODE \r\n"
            "2 messages posted into conference 1; 0 recipients not found among the users; 0 warnings\r\n"
            "                         -------------------\r\n");
}

}  // namespace
