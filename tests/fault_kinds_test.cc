// Faults that failing each system call once cannot make, in whole runs in
// this process: a read that keeps failing, a write that moves fewer bytes
// and then succeeds, a log that cannot be written or closed, and an open that the
// host refuses for want of permission (the tests run as root, so the
// refusal comes from the call table).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/os_calls.h"
#include "platform/pause.h"
#include "program_fixture.h"
#include "run/entry.h"
#include "run_harness.h"
#include "test_support.h"
#include "tools/check_command.h"
#include "tools/message_base.h"

namespace {

using platform::OsCall;
using platform::OsFault;
using testing_support::read_file;

struct ProgramEnded {
  int status;
};

std::string g_stdout;
void capture(const std::string& bytes) { g_stdout += bytes; }
int g_pauses = 0;
void count_pause(unsigned) { ++g_pauses; }
platform::LocalTime fixed_clock() { return {2026, 3, 9, 14, 30}; }

const std::string kLetter = "Dear @FIRST@,\r\nthe fault posts this.\r\n";

struct Ran {
  int status = -1;
  std::string output;  // standard output, then standard error
  int pauses = 0;
  long hits = 0;       // the calls the fault hit
  long calls = 0;      // the calls of its kind on its file
};

// varo with these arguments as a run from the start directory makes it,
// under a fixed clock, its pauses counted, the fault (if any) installed.
Ran run_in_process(const std::string& start, std::vector<std::string> args, const OsFault* fault) {
  program_fixture::restore_seams();
  std::string saved = std::filesystem::current_path().string();
  Ran ran;
  if (::chdir(start.c_str()) != 0) return ran;
  g_stdout.clear();
  g_pauses = 0;
  platform::set_stdout_sink(capture);
  platform::set_pause_function(count_pause);
  platform::set_clock_function(fixed_clock);
  platform::set_exit_handler([](int status) { throw ProgramEnded{status}; });
  const std::string errors = start + "/../stderr";
  int saved_stderr = ::dup(2);
  int errors_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(errors_fd, 2);
  args.insert(args.begin(), "varo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (fault != nullptr) platform::set_os_fault(*fault);
  try {
    run::varo_main(static_cast<int>(args.size()), argv.data());
  } catch (const ProgramEnded& ended) {
    ran.status = ended.status;
  }
  ran.hits = platform::os_fault_hits();
  ran.calls = platform::os_fault_calls();
  platform::clear_os_fault();
  platform::flush_stdout();
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(errors_fd);
  platform::set_exit_handler(nullptr);
  platform::set_stdout_sink(nullptr);
  program_fixture::restore_seams();
  if (::chdir(saved.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved;
  ran.output = g_stdout + read_file(errors);
  ran.pauses = g_pauses;
  return ran;
}

// A board, a start directory with the letter, and one message posted
// before (under the same clock as the run, so that two scenes are alike).
struct Scene : harness::BoardFixture {
  Scene() {
    start("start");
    testing_support::write_file(dir / "start/msg.txt", kLetter);
    Ran earlier = run_in_process(dir / "start", {"/F=Ann_Lee", "/T=ALL", "/S=Earlier", "0", "1", "msg.txt"}, nullptr);
    if (earlier.status != 0) ADD_FAILURE() << earlier.output;
  }
  std::string log() const { return read_file(dir / "start/varo.log"); }
};

Ran run_in_process(const Scene& scene, const std::string& to, const OsFault* fault) {
  return run_in_process(scene.dir / "start", {"/F=Carla_Mendes", to, "/S=Fault", "0", "1", "msg.txt"}, fault);
}

// How many calls of the kind a clean run makes on the file.
long calls_of_clean_run(OsCall call, const std::string& path, const std::string& to) {
  Scene clean;
  OsFault counting{call, path, std::numeric_limits<long>::max()};
  Ran ran = run_in_process(clean, to, &counting);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.hits, 0);
  return ran.calls;
}

bool names(const std::string& output, const std::string& file) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  return upper(output).find(upper(file)) != std::string::npos;
}

// A read of the user file that fails and keeps failing, from each of the
// reads a clean /L= run makes on it: the run fails and says which file it
// could not read. It must never take the failure for the end of the file
// and report a run that reached fewer users as done.
TEST(FaultKinds, AUserFileReadThatKeepsFailingFailsTheRunNamingTheFile) {
  const long total = calls_of_clean_run(OsCall::pread, "MWORK\\USERS.DAT", "/L=20");
  ASSERT_GT(total, 3);
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE("from read " + std::to_string(n) + " of " + std::to_string(total));
    Scene scene;
    OsFault fault{OsCall::pread, "MWORK\\USERS.DAT", n};
    Ran ran = run_in_process(scene, "/L=20", &fault);
    EXPECT_GT(ran.hits, 0);
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_TRUE(names(ran.output, "Unable to read: ")) << ran.output;
    EXPECT_TRUE(names(ran.output, "MWORK\\USERS.DAT (Input/output error)")) << ran.output;
    EXPECT_EQ(ran.output.find("Thank you for using VARO"), std::string::npos) << ran.output;
    EXPECT_EQ(read_file(scene.dir / "start/msg.txt"), kLetter);
  }
}

// varo-check on the scene's board in a child process (its end closes
// standard output), the fault installed: its status and output, and, from
// the line the child adds at its end, the calls of the fault's kind on its
// file and those hit.
Ran check_in_child(const Scene& scene, const OsFault& fault) {
  testing_support::ProcessResult ended = testing_support::run_in_child([&]() -> int {
    platform::set_exit_handler([](int status) {
      std::fprintf(stderr, "\n[%ld calls, %ld hit]\n", platform::os_fault_calls(), platform::os_fault_hits());
      std::_Exit(status);
    });
    platform::set_os_fault(fault);
    std::vector<std::string> args{"varo-check", scene.bbs()};
    platform::exit_program(tools::check_main(2, testing_support::main_argv(args).data()));
  });
  Ran ran;
  ran.status = ended.status;
  ran.output = ended.output;
  const std::size_t tail = ran.output.rfind("\n[");
  if (tail == std::string::npos ||
      std::sscanf(ran.output.c_str() + tail, "\n[%ld calls, %ld hit]", &ran.calls, &ran.hits) != 2)
    ADD_FAILURE() << "no count from the child:\n" << ran.output;
  return ran;
}

// varo-check reads the user file in runs of records: a read that keeps
// failing, from each of the reads a clean check makes on it, ends the check
// naming the file; the users read so far are never reported as the board's.
TEST(FaultKinds, ACheckWhoseUserFileReadKeepsFailingNamesTheFile) {
  Scene scene;
  const Ran clean = check_in_child(scene, OsFault{OsCall::pread, "MWORK\\USERS.DAT", std::numeric_limits<long>::max()});
  ASSERT_EQ(clean.status, 0) << clean.output;
  ASSERT_GT(clean.calls, 0);
  for (long n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE("from read " + std::to_string(n) + " of " + std::to_string(clean.calls));
    Ran ran = check_in_child(scene, OsFault{OsCall::pread, "MWORK\\USERS.DAT", n});
    EXPECT_GT(ran.hits, 0);
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_TRUE(names(ran.output, "Unable to read: ")) << ran.output;
    EXPECT_TRUE(names(ran.output, scene.file("MWORK\\USERS.DAT") + " (Input/output error)")) << ran.output;
    EXPECT_EQ(ran.output.find("board: "), std::string::npos) << ran.output;
  }
}

// The first write to each file a posting writes moves only three bytes;
// the rest follows. The board and the log end byte for byte as after a
// clean run.
TEST(FaultKinds, AShortWriteIsFollowedByTheRestInOrder) {
  struct Case {
    OsCall call;
    const char* path;
  };
  const Case cases[] = {{OsCall::pwrite, "MWORK\\M0001.TXT"},
                        {OsCall::pwrite, "MWORK\\M0001.HDR"},
                        {OsCall::pwrite, "MWORK\\USERS.SPM"},
                        {OsCall::pwrite, "MWORK\\USERS.DAT"},
                        {OsCall::pwrite, "MWORK\\MCONF.DAT"},
                        {OsCall::pwrite, "SYSDAT1.DAT"},
                        {OsCall::write, "varo.log"}};
  Scene clean;
  ASSERT_EQ(run_in_process(clean, "/T=John_Smith", nullptr).status, 0);
  const auto board = testing_support::snapshot(clean.bbs());
  const std::string log = clean.log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Scene scene;
    OsFault fault{c.call, c.path, 1, 1, EIO, 3};
    Ran ran = run_in_process(scene, "/T=John_Smith", &fault);
    EXPECT_EQ(ran.hits, 1);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(testing_support::snapshot(scene.bbs()) == board) << "the board differs from the clean run's";
    EXPECT_EQ(scene.log(), log);
  }
}

// The log cannot take what the run writes: its start line is refused, or
// its close fails (the log is opened once a run and closed once: after the
// last piece of a completed run, or on the way out of a run that ends
// before, here for a conference the board does not have). The run says it
// could not write the log and posts all the same: a completed run ends with
// status 3 (everything posted, the report incomplete), one that failed keeps
// its status; a posting already made stays whole.
TEST(FaultKinds, ALogThatCannotBeWrittenOrClosedIsReported) {
  const long closes = calls_of_clean_run(OsCall::close, "varo.log", "/T=John_Smith");
  ASSERT_EQ(closes, 1) << "the log is opened and closed once a run";
  struct Case {
    OsCall call;
    const char* conference;
    int status;
    std::size_t messages;  // in conference 1 afterwards
  };
  for (const Case& c : {Case{OsCall::write, "1", 3, 2}, Case{OsCall::close, "1", 3, 2},
                        Case{OsCall::close, "99", 255, 1}}) {
    SCOPED_TRACE(std::string(c.call == OsCall::write ? "write" : "close") + ", conference " + c.conference);
    Scene scene;
    OsFault fault{c.call, "varo.log", 1, 1};
    Ran ran = run_in_process(scene.dir / "start", {"/F=Carla_Mendes", "/T=John_Smith", "/S=Fault", "0", c.conference,
                                                   "msg.txt"},
                             &fault);
    EXPECT_EQ(ran.hits, 1);
    EXPECT_EQ(ran.status, c.status) << ran.output;
    EXPECT_NE(ran.output.find("error writing " + scene.dir / "start/varo.log" + ": Input/output error\n"),
              std::string::npos)
        << ran.output;
    if (c.status == 3) {
      EXPECT_NE(ran.output.find("varo: every message the run chose was posted (1), but " + scene.dir / "start/varo.log" +
                                " lacks their record from the failed write on\n"),
                std::string::npos)
          << ran.output;
    }
    auto messages = tools::read_message_base(scene.bbs(), 1);
    harness::expect_consistent_base(scene, 1, messages);
    EXPECT_EQ(messages.size(), c.messages);
    EXPECT_EQ(read_file(scene.dir / "start/msg.txt"), kLetter);
  }
}

// The log's disk fills: at its start line, at the first posting's entry, or
// part way through a level's postings. Every posting is made all the same;
// the loss is said once on standard error, and the status is 3, never 1,
// so that a wrapper does not post it all again.
TEST(FaultKinds, ALogThatFillsUpNeverStopsTheMailing) {
  const long total = calls_of_clean_run(OsCall::write, "varo.log", "/L=20");
  ASSERT_GT(total, 4);
  Scene clean;
  ASSERT_EQ(run_in_process(clean, "/L=20", nullptr).status, 0);
  const std::string full_log = clean.log();
  for (long n : {1L, 2L, total / 2}) {
    SCOPED_TRACE("from write " + std::to_string(n) + " of " + std::to_string(total));
    Scene scene;
    const std::string before = scene.log();
    OsFault fault{OsCall::write, "varo.log", n, 0, ENOSPC};
    Ran ran = run_in_process(scene, "/L=20", &fault);
    EXPECT_GT(ran.hits, 0);
    EXPECT_EQ(ran.status, 3) << ran.output;
    const std::string said = "varo: error writing " + scene.dir / "start/varo.log" + ": No space left on device\n";
    const std::size_t at = ran.output.find(said);
    EXPECT_NE(at, std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_NE(ran.output.find("varo: every message the run chose was posted (4), but "), std::string::npos)
        << ran.output;
    EXPECT_NE(ran.output.find("4 messages posted into conference 1"), std::string::npos) << ran.output;
    auto messages = tools::read_message_base(scene.bbs(), 1);
    harness::expect_consistent_base(scene, 1, messages);
    EXPECT_EQ(messages.size(), 5u) << "the earlier one and the level's four";
    // The log keeps what it took before the disk filled, and nothing after.
    const std::string log = scene.log();
    EXPECT_EQ(log.substr(0, before.size()), before);
    EXPECT_LT(log.size(), full_log.size());
    EXPECT_EQ(full_log.substr(0, log.size()), log);
    EXPECT_EQ(read_file(scene.dir / "start/msg.txt"), kLetter);
  }
}

// A run that stops while posting says how far it got: a list of three
// whose last message cannot be written, and a level, whose count is known
// only once every user is read.
TEST(FaultKinds, ARunThatStopsPartWaySaysHowManyOfHowManyWerePosted) {
  struct Case {
    const char* to;
    const char* says;
    std::size_t posted;
  } cases[] = {
      {"/B=list.txt", "varo: the run stopped part way: posted 2 of 3 messages\n", 2},
      {"/L=20", "varo: the run stopped part way: posted 3 of the messages its selection chooses (the rest were not "
                "posted)\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto scene_with_list = [] {
      auto scene = std::make_unique<Scene>();
      testing_support::write_file(scene->dir / "start/list.txt", "Ann Lee\r\nJohn Smith\r\nPriya Raman\r\n");
      return scene;
    };
    long writes = 0;
    {
      auto clean = scene_with_list();
      OsFault counting{OsCall::pwrite, "MWORK\\M0001.TXT", std::numeric_limits<long>::max()};
      Ran ran = run_in_process(*clean, c.to, &counting);
      ASSERT_EQ(ran.status, 0) << ran.output;
      writes = ran.calls;
    }
    auto scene = scene_with_list();
    // The text file's last write is the last posting's.
    OsFault fault{OsCall::pwrite, "MWORK\\M0001.TXT", writes, 0, EIO};
    Ran ran = run_in_process(*scene, c.to, &fault);
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    EXPECT_NE(scene->log().find("Warning : " + std::string(c.says).substr(6, std::strlen(c.says) - 7) + "\r\n"),
              std::string::npos)
        << scene->log();
    EXPECT_EQ(tools::read_message_base(scene->bbs(), 1).size(), 1 + c.posted);
  }
}

// A start directory the user may not write: a log that cannot be opened,
// and the turn-taking lock that cannot be had there. Each is said once on
// standard error; the run posts, with status 0.
TEST(FaultKinds, ALogOrATurnLockThatCannotBeHadIsSaidOnce) {
  {
    Scene scene;
    OsFault fault{OsCall::open, "varo.log", 1, 0, EACCES};
    Ran ran = run_in_process(scene, "/T=John_Smith", &fault);
    EXPECT_EQ(ran.status, 0) << ran.output;
    const std::string said = "varo: no log kept: " + scene.dir / "start/varo.log" + ": Permission denied\n";
    const std::size_t at = ran.output.find(said);
    EXPECT_NE(at, std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(said, at + 1), std::string::npos) << ran.output;
    EXPECT_EQ(tools::read_message_base(scene.bbs(), 1).size(), 2u);
  }
  {
    Scene scene;
    // VARO.CFG cannot be opened for writing (its first open), so it is
    // read as a reader opens it and cannot carry the lock, and varo.lck
    // cannot be made in its place.
    std::filesystem::create_directory(scene.dir / "start/varo.lck");
    OsFault fault{OsCall::open, "VARO.CFG", 1, 1, EACCES};
    Ran ran = run_in_process(scene, "/T=John_Smith", &fault);
    EXPECT_EQ(ran.status, 0) << ran.output;
    const std::string said = "varo: no turn-taking lock in " + scene.dir / "start" +
                             ": neither VARO.CFG nor varo.lck could be opened for writing there, so runs from this "
                             "directory do not wait for each other\n";
    const std::size_t at = ran.output.find(said);
    EXPECT_NE(at, std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(said, at + 1), std::string::npos) << ran.output;
    EXPECT_NE(scene.log().find("Warning : " + said.substr(6, said.size() - 7) + "\r\n"), std::string::npos)
        << scene.log();
    EXPECT_EQ(tools::read_message_base(scene.bbs(), 1).size(), 2u);
  }
}

// An open the host refuses for want of permission is not a lock another
// node holds: the run fails at once, naming the file, without a pause.
TEST(FaultKinds, AnOpenRefusedForPermissionFailsAtOnceNamingTheFile) {
  for (const char* path : {"MWORK\\USERS.DAT", "MWORK\\MCONF.DAT", "MWORK\\M0001.HDR", "MWORK\\M0001.TXT",
                           "MWORK\\USERS.SPM", "SYSDAT1.DAT", "msg.txt"}) {
    SCOPED_TRACE(path);
    Scene scene;
    OsFault fault{OsCall::open, path, 1, 0, EACCES};
    Ran ran = run_in_process(scene, "/T=John_Smith", &fault);
    EXPECT_GT(ran.hits, 0);
    EXPECT_NE(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.pauses, 0) << ran.output;
    EXPECT_TRUE(names(ran.output, path)) << ran.output;
    EXPECT_NE(ran.output.find("Permission denied"), std::string::npos) << ran.output;
    EXPECT_EQ(tools::read_message_base(scene.bbs(), 1).size(), 1u);
    EXPECT_EQ(read_file(scene.dir / "start/msg.txt"), kLetter);
  }
}

}  // namespace
