// Whatever stands at a name the programs open, none of them hangs, aborts or
// writes outside: a FIFO, a device, a directory, a symlink to nothing and a
// symlink to a read-only file, put at each file in turn, with the real
// programs run on a sample board under a deadline (a hang fails the test).
// And files a run creates below the board belong to the board.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/file_names.h"
#include "lock_holder.h"
#include "run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;

// A run that has not ended by the deadline is killed; its status is then -1.
// The child takes the given user and group (when not negative) and a limit
// of its address space (when set) before it executes the program.
constexpr int kDeadlineSeconds = 20;
struct ChildSetting {
  long memory_limit = -1;
  int uid = -1, gid = -1;
};
ProcessResult run_with_deadline(const std::vector<std::string>& argv, const std::string& directory,
                                ChildSetting setting = {}) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (setting.memory_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(setting.memory_limit), static_cast<rlim_t>(setting.memory_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    if (setting.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(setting.gid)) != 0)) _exit(125);
    if (setting.uid >= 0 && setuid(static_cast<uid_t>(setting.uid)) != 0) _exit(125);
    testing_support::exec_in(argv, directory);
  }
  close(out[1]);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  bool hung = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  if (hung) kill(pid, SIGKILL);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = hung ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

enum class Thing { fifo, zero_device, null_device, directory, dangling_link, read_only_link };
struct ThingCase {
  Thing thing;
  const char* name;
  const char* reason;  // what the refusal says
};
constexpr ThingCase kThings[] = {
    {Thing::fifo, "a FIFO", "a FIFO, not a regular file"},
    {Thing::zero_device, "a symlink to /dev/zero", "a character device, not a regular file"},
    {Thing::null_device, "a symlink to /dev/null", "a character device, not a regular file"},
    {Thing::directory, "a directory", "Is a directory"},
    {Thing::dangling_link, "a symlink to nothing", "a symlink to nothing"},
    {Thing::read_only_link, "a symlink to a read-only file", nullptr},
};

// Where a row's name lies: the start directory (VARO.CFG, the log, the
// list), the board (a BBS name) or the directory the names file is written.
enum class Where { start, board };
enum class Program { varo, preview, list, check, sampleboard };

struct Row {
  Program program;
  Where where;
  const char* name;
  int refused_status;   // how the program ends when it refuses the name
  bool creates;         // the program creates the file when it is missing
  const char* to = "/T=#2";
};

const Row kRows[] = {
    {Program::varo, Where::start, "VARO.CFG", 255, false},
    {Program::varo, Where::start, "varo.log", 0, true},  // the run goes on without its log
    {Program::varo, Where::start, "list.txt", 255, false, "/B=list.txt"},
    {Program::varo, Where::board, "SYSDAT1.DAT", 1, false},
    {Program::varo, Where::board, "MWORK\\MCONF.DAT", 1, true},
    {Program::varo, Where::board, "MWORK\\FAREA.DAT", 1, true},
    {Program::varo, Where::board, "MWORK\\USERS.DAT", 1, true},
    {Program::varo, Where::board, "MWORK\\USERS.SPM", 1, true},
    {Program::varo, Where::board, "MWORK\\USERS.SPF", 1, true},
    {Program::varo, Where::board, "MWORK\\USERS.IDX", 1, true},
    {Program::varo, Where::board, "MWORK\\ALIAS.IDX", 1, true},
    {Program::varo, Where::board, "MWORK\\M0001.HDR", 1, true},
    {Program::varo, Where::board, "MWORK\\M0001.TXT", 1, true},
    {Program::varo, Where::board, "MWORK\\WHOSON.DAT", 1, true, "/T=@USER"},
    {Program::preview, Where::start, "VARO.CFG", 255, false},
    {Program::preview, Where::start, "list.txt", 255, false, "/B=list.txt"},
    {Program::preview, Where::board, "MWORK\\MCONF.DAT", 1, false},
    {Program::preview, Where::board, "MWORK\\USERS.IDX", 1, false},
    {Program::list, Where::board, "MWORK\\MCONF.DAT", 1, false},
    {Program::list, Where::board, "MWORK\\M0001.HDR", 1, false},
    {Program::list, Where::board, "MWORK\\M0001.TXT", 1, false},
    {Program::check, Where::board, "MWORK\\MCONF.DAT", 2, false},
    {Program::check, Where::board, "MWORK\\USERS.DAT", 2, false},
    {Program::check, Where::board, "MWORK\\M0001.HDR", 2, false},
    {Program::check, Where::board, "MWORK\\M0001.TXT", 2, false},
    {Program::sampleboard, Where::start, "names.txt", 1, true},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " " << row.to; }

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kPrograms[] = {"varo", "preview", "list", "check", "sampleboard"};
  std::string name = std::string(kPrograms[static_cast<int>(info.param.program)]) + "_";
  for (const char* c = info.param.name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class WhateverStandsAtAName : public ::testing::TestWithParam<Row> {};

TEST_P(WhateverStandsAtAName, IsRefusedOrFollowedWithoutAHangAndNothingIsWrittenOutside) {
  const Row& row = GetParam();
  for (const ThingCase& thing : kThings) {
    SCOPED_TRACE(thing.name);
    run_fixture::BoardRun run;
    testing_support::TempDir outside;
    run.write_message("Hello @FIRST@\r\n");
    testing_support::write_file(run.path("list.txt"), "John Smith\r\n");
    if (std::string(row.name).find("M0001") != std::string::npos) {
      // A message base to read.
      ProcessResult posted = run.varo("/T=#2");
      ASSERT_EQ(posted.status, 0) << posted.output;
    }
    const std::string at =
        row.where == Where::start ? run.path(row.name) : run.board_path(row.name);
    const std::string original = fs::exists(at) ? testing_support::read_file(at) : std::string("old\r\n");
    const std::string target = outside / "target";
    fs::remove(at);
    switch (thing.thing) {
      case Thing::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
      case Thing::zero_device: fs::create_symlink("/dev/zero", at); break;
      case Thing::null_device: fs::create_symlink("/dev/null", at); break;
      case Thing::directory: fs::create_directory(at); break;
      case Thing::dangling_link: fs::create_symlink(target, at); break;
      case Thing::read_only_link:
        testing_support::write_file(target, original);
        ASSERT_EQ(chmod(target.c_str(), 0444), 0);
        fs::create_symlink(target, at);
        break;
    }

    std::vector<std::string> argv;
    switch (row.program) {
      case Program::varo:
      case Program::preview:
        argv = {row.program == Program::varo ? VARO_BINARY : VARO_PREVIEW_BINARY,
                "/F=Carla_Mendes", row.to, "/S=Hello", "0", "1", "msg.txt"};
        break;
      case Program::list: argv = {VARO_LIST_BINARY, run.bbs_dir(), "1"}; break;
      case Program::check: argv = {VARO_CHECK_BINARY, run.bbs_dir()}; break;
      case Program::sampleboard:
        argv = {VARO_SAMPLEBOARD_BINARY, run.path("new"), "--names", run.path("names.txt")};
        break;
    }
    ProcessResult result = run_with_deadline(argv, run.dir.path());
    if (result.status == -1) {
      ADD_FAILURE() << "no end within " << kDeadlineSeconds << " s\n" << result.output;
      continue;
    }
    EXPECT_FALSE(result.status > 128 && result.status < 128 + 64) << "ended by a signal\n" << result.output;

    // Nothing is created through a link, nor made writable through one.
    if (thing.thing == Thing::dangling_link) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    if (thing.thing == Thing::read_only_link) {
      struct stat st {};
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u);
      continue;  // an existing regular file: followed
    }
    // A reader takes a symlink to nothing for a missing file.
    if (thing.thing == Thing::dangling_link && !row.creates) continue;
    EXPECT_EQ(result.status, row.refused_status) << result.output;
    EXPECT_NE(result.output.find(thing.reason), std::string::npos) << result.output;
    // The refusal names the file as the host has it.
    std::string host_path = at;
    std::replace(host_path.begin(), host_path.end(), '\\', '/');
    EXPECT_NE(result.output.find(host_path), std::string::npos) << result.output;
    if (row.refused_status != 0) {
      EXPECT_EQ(result.output.find("posted into conference"), std::string::npos) << result.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, WhateverStandsAtAName, ::testing::ValuesIn(kRows), row_name);

// VARO.CFG, the /B= list, the letter and what an interrupted run left are
// small files: one of many gigabytes (sparse, behind a valid beginning) is
// refused before it is read, also under a limit of memory that reading it
// whole would break (not under the address sanitizer, whose shadow memory
// takes more address space than that). A leftover is kept.
#ifdef __SANITIZE_ADDRESS__
constexpr long kMemoryLimit = -1;
#else
constexpr long kMemoryLimit = 1L << 30;
#endif
TEST(LargeInputs, AHugeConfigurationOrListIsRefusedBeforeItIsRead) {
  struct Case {
    const char* name;
    const char* to;
    const char* says;
    bool previewed = true;  // varo-preview reads it too
  };
  const Case cases[] = {
      {"VARO.CFG", "/T=#2", "larger than 1048576 bytes"},
      {"list.txt", "/B=list.txt", "larger than 1048576 bytes"},
      {"msg.txt", "/T=#2", "bytes, larger than the 16777216 a letter may have"},
      {"varofile.tmp", "/T=#2", "varofile.tmp cannot be read (larger than 16777216 bytes)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_fixture::BoardRun run;
    run.write_message("Hello\r\n");
    testing_support::write_file(run.path("list.txt"), "John Smith\r\n");
    if (!fs::exists(run.path(c.name))) testing_support::write_file(run.path(c.name), "Hello\r\n");
    fs::resize_file(run.path(c.name), std::uintmax_t{4} << 30);
    for (const char* binary : {VARO_BINARY, VARO_PREVIEW_BINARY}) {
      if (!c.previewed && binary == std::string(VARO_PREVIEW_BINARY)) continue;
      ProcessResult result = run_with_deadline({binary, "/F=Carla_Mendes", c.to, "/S=Hello", "0", "1", "msg.txt"},
                                               run.dir.path(), {.memory_limit = kMemoryLimit});
      ASSERT_NE(result.status, -1) << binary << ": no end within " << kDeadlineSeconds << " s";
      EXPECT_EQ(result.status, 255) << binary << "\n" << result.output;
      EXPECT_NE(result.output.find(c.says), std::string::npos) << binary << "\n" << result.output;
    }
    EXPECT_EQ(fs::file_size(run.path(c.name)), std::uintmax_t{4} << 30) << "kept as it was";
  }
}

// New board files get the owner, group and mode of the board's MCONF.DAT;
// where the run may not give them away it says which file it made with
// which owner.
struct FileOwnerOf {
  unsigned uid, gid, mode;
};
FileOwnerOf owner_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {~0u, ~0u, ~0u};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Every file and directory of the board given to uid:gid, files with the mode.
void give_board(const std::string& directory, unsigned uid, unsigned gid, unsigned file_mode) {
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0);
    if (entry.is_regular_file()) {
      ASSERT_EQ(chmod(entry.path().c_str(), file_mode), 0);
    }
  }
  ASSERT_EQ(chown(directory.c_str(), uid, gid), 0);
}

TEST(NewBoardFiles, TakeTheOwnerGroupAndModeOfTheBoardsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  run_fixture::BoardRun run;
  run.write_message("Hello @FIRST@\r\n");
  give_board(run.bbs_dir(), 1234, 2345, 0660);
  ProcessResult result = run_with_deadline({VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "4", "msg.txt"},
                                           run.dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  for (const char* name : {"MWORK\\M0004.HDR", "MWORK\\M0004.TXT"}) {
    SCOPED_TRACE(name);
    FileOwnerOf owner = owner_of(run.board_path(name));
    EXPECT_EQ(owner.uid, 1234u);
    EXPECT_EQ(owner.gid, 2345u);
    EXPECT_EQ(owner.mode, 0660u);
  }
  EXPECT_EQ(result.output.find("created"), std::string::npos) << result.output;
  EXPECT_EQ(run.messages(4).size(), 1u);
}

// A start directory inside the board (as C:\TRIBBS\VARO): the log and the
// journal a root run makes there are the board's files too. The posting
// fails (its text file held past the tries), so that the journal stays.
TEST(NewBoardFiles, TheRunsOwnFilesInAStartDirectoryInsideTheBoardAreTheBoards) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  run_fixture::BoardRun run;
  const std::string start = run.bbs_dir() + "/VARO";
  fs::create_directory(start);
  tools::write_sample_config(start, run.config);
  testing_support::write_file(start + "/msg.txt", "Hello @FIRST@\r\n");
  if (!fs::exists(run.board_path("MWORK\\M0001.TXT"))) testing_support::write_file(run.board_path("MWORK\\M0001.TXT"), "");
  give_board(run.bbs_dir(), 1234, 2345, 0660);
  testing_support::LockHolder text(run.board_path("MWORK\\M0001.TXT"), 0, 0);
  ASSERT_TRUE(text.locked());
  ProcessResult result =
      run_with_deadline({VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, start);
  ASSERT_EQ(result.status, 1) << result.output;
  for (const char* name : {"varo.log", "varo.jnl"}) {
    SCOPED_TRACE(name);
    FileOwnerOf owner = owner_of(start + "/" + name);
    EXPECT_EQ(owner.uid, 1234u);
    EXPECT_EQ(owner.gid, 2345u);
    EXPECT_EQ(owner.mode, 0660u);
  }
  // Outside the board, the start directory's files stay the run's own.
  testing_support::write_file(run.path("msg.txt"), "Hello @FIRST@\r\n");
  ProcessResult outside =
      run_with_deadline({VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path());
  ASSERT_EQ(outside.status, 1) << outside.output;
  for (const char* name : {"varo.log", "varo.jnl"}) EXPECT_EQ(owner_of(run.path(name)).uid, 0u) << name;
}

TEST(NewBoardFiles, ThatCannotBeGivenAwayAreNamedWithTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  run_fixture::BoardRun run;
  run.write_message("Hello @FIRST@\r\n");
  // The board's user is 1234; the run is made by user 4321, who may write
  // the board but not give files away.
  give_board(run.bbs_dir(), 1234, 2345, 0666);
  for (const auto& entry : fs::recursive_directory_iterator(run.bbs_dir()))
    if (entry.is_directory()) {
      ASSERT_EQ(chmod(entry.path().c_str(), 0777), 0);
    }
  ASSERT_EQ(chmod(run.bbs_dir().c_str(), 0777), 0);
  ASSERT_EQ(chmod(run.dir.path().c_str(), 0777), 0);
  for (const char* name : {"VARO.CFG", "msg.txt"}) ASSERT_EQ(chmod(run.path(name).c_str(), 0666), 0);
  // A copy the other user can reach: the build tree may lie below a
  // directory only its owner may enter.
  const std::string program = run.path("varo-copy");
  fs::copy_file(VARO_BINARY, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ProcessResult result = run_with_deadline({program, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "4", "msg.txt"},
                                           run.dir.path(), {.uid = 4321, .gid = 5432});
  ASSERT_EQ(result.status, 0) << result.output;
  for (const char* name : {"MWORK\\M0004.HDR", "MWORK\\M0004.TXT"}) {
    SCOPED_TRACE(name);
    std::string host_path = run.board_path(name);
    FileOwnerOf owner = owner_of(host_path);
    EXPECT_EQ(owner.uid, 4321u);
    EXPECT_EQ(owner.mode, 0666u) << "the mode the run may set";
    EXPECT_NE(result.output.find("created " + host_path + " owned by uid 4321 gid 5432 mode 0666"), std::string::npos)
        << result.output;
  }
  EXPECT_EQ(run.messages(4).size(), 1u);
}

}  // namespace
