// A whole run, in this process, with one system call failing: first every
// call of a clean run is counted, then the run is repeated on a fresh board
// once per call, the n-th call failing. After each: the run either posted
// its message whole and said so, or failed and said so; the board checks
// sound with varo-check (a text whose header could not be written is the
// one finding allowed); the user's message file is byte for byte as it was;
// nothing of the run is left in the start directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/os_calls.h"
#include "platform/pause.h"
#include "program_fixture.h"
#include "run_harness.h"
#include "run/entry.h"
#include "test_support.h"
#include "tools/message_base.h"
#include "tools/sample_board.h"

namespace {

using platform::OsCalls;

// The calls counted from the start of the run; the one numbered fail_at
// fails (0: none does). Each call site is told apart by its return address.
struct Walk {
  long calls = 0;
  long fail_at = 0;
  std::string failed_call;
  const void* failed_site = nullptr;
};
Walk g_walk;

bool fails_now(const char* name, const void* site) {
  if (++g_walk.calls != g_walk.fail_at) return false;
  g_walk.failed_call = name;
  g_walk.failed_site = site;
  return true;
}

#define VARO_FAILING(name, error, result, call) \
  do {                                          \
    if (fails_now(name, __builtin_return_address(0))) { \
      errno = (error);                          \
      return (result);                          \
    }                                           \
    return call;                                \
  } while (0)

const OsCalls& host() { return platform::host_os_calls(); }

int walk_open(const char* p, int f, mode_t m) { VARO_FAILING("open", EIO, -1, host().open(p, f, m)); }
int walk_close(int fd) { VARO_FAILING("close", EIO, (host().close(fd), -1), host().close(fd)); }
ssize_t walk_read(int fd, void* b, std::size_t n) { VARO_FAILING("read", EIO, -1, host().read(fd, b, n)); }
ssize_t walk_write(int fd, const void* b, std::size_t n) { VARO_FAILING("write", ENOSPC, -1, host().write(fd, b, n)); }
ssize_t walk_pread(int fd, void* b, std::size_t n, off_t o) { VARO_FAILING("pread", EIO, -1, host().pread(fd, b, n, o)); }
ssize_t walk_pwrite(int fd, const void* b, std::size_t n, off_t o) {
  VARO_FAILING("pwrite", ENOSPC, -1, host().pwrite(fd, b, n, o));
}
int walk_fcntl(int fd, int c, struct flock* l) { VARO_FAILING("fcntl", EIO, -1, host().fcntl_lock(fd, c, l)); }
int walk_fstat(int fd, struct stat* s) { VARO_FAILING("fstat", EIO, -1, host().fstat(fd, s)); }
off_t walk_lseek(int fd, off_t o, int w) { VARO_FAILING("lseek", EIO, -1, host().lseek(fd, o, w)); }
int walk_stat(const char* p, struct stat* s) { VARO_FAILING("stat", EIO, -1, host().stat(p, s)); }
int walk_lstat(const char* p, struct stat* s) { VARO_FAILING("lstat", EIO, -1, host().lstat(p, s)); }
int walk_ftruncate(int fd, off_t n) { VARO_FAILING("ftruncate", EIO, -1, host().ftruncate(fd, n)); }
int walk_rename(const char* a, const char* b) { VARO_FAILING("rename", EIO, -1, host().rename(a, b)); }
int walk_unlink(const char* p) { VARO_FAILING("unlink", EIO, -1, host().unlink(p)); }
int walk_fchmod(int fd, mode_t m) { VARO_FAILING("fchmod", EIO, -1, host().fchmod(fd, m)); }
ssize_t walk_getdents(int fd, void* b, std::size_t n) { VARO_FAILING("getdents64", EIO, -1, host().getdents64(fd, b, n)); }
int walk_chdir(const char* p) { VARO_FAILING("chdir", EIO, -1, host().chdir(p)); }
char* walk_getcwd(char* b, std::size_t n) { VARO_FAILING("getcwd", EIO, nullptr, host().getcwd(b, n)); }
int walk_fchown(int fd, uid_t u, gid_t g) { VARO_FAILING("fchown", EPERM, -1, host().fchown(fd, u, g)); }

const OsCalls kWalkCalls = {walk_open,  walk_close,     walk_read,   walk_write,  walk_pread,    walk_pwrite,
                            walk_fcntl, walk_fstat, walk_lseek,     walk_stat,   walk_lstat,  walk_ftruncate, walk_rename,
                            walk_unlink, walk_fchmod,   walk_getdents, walk_chdir, walk_getcwd, walk_fchown};

struct ProgramEnded {
  int status;
};

const std::string kLetter = "Dear @FIRST@,\r\nthe walk posts this.\r\n";

// A fresh board and start directory for one run.
struct Scene : harness::BoardFixture {
  Scene() {
    start("start");
    testing_support::write_file(dir / "start/msg.txt", kLetter);
    // A message posted before: a run that loses track of where a file ends
    // would write over it.
    auto earlier = testing_support::run_process({VARO_BINARY, "/F=Ann_Lee", "/T=ALL", "/S=Earlier", "0", "1", "msg.txt"},
                                                dir / "start");
    if (earlier.status != 0) ADD_FAILURE() << earlier.output;
    before = tools::read_message_base(bbs(), 1);
    log_before = testing_support::read_file(dir / "start/varo.log");
  }
  std::vector<tools::PostedMessage> before;
  std::string log_before;
};

void discard(const std::string&) {}

// The run as varo would make it from the start directory; its status.
int run_in_process(const Scene& scene, const std::string& to, long fail_at) {
  program_fixture::restore_seams();
  std::string saved = std::filesystem::current_path().string();
  if (::chdir((scene.dir / "start").c_str()) != 0) return -1;
  platform::set_stdout_sink(discard);
  platform::set_pause_function([](unsigned) {});
  platform::set_exit_handler([](int status) { throw ProgramEnded{status}; });
  std::vector<std::string> args{"varo", "/F=Carla_Mendes", to, "/S=Walk", "0", "1", "msg.txt"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_walk = Walk{};
  g_walk.fail_at = fail_at;
  int status = -1;
  platform::set_os_calls(&kWalkCalls);
  try {
    run::varo_main(static_cast<int>(args.size()), argv.data());
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  platform::set_os_calls(nullptr);
  platform::set_exit_handler(nullptr);
  platform::set_stdout_sink(nullptr);
  program_fixture::restore_seams();
  if (::chdir(saved.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved;
  return status;
}

// varo-check's findings other than a text without its header.
std::vector<std::string> unexpected_findings(const Scene& scene) {
  auto checked = testing_support::run_process({VARO_CHECK_BINARY, scene.dir / "bbs"}, scene.dir.path());
  std::vector<std::string> unexpected;
  for (std::size_t at = 0; at < checked.output.size();) {
    std::size_t end = checked.output.find('\n', at);
    std::string line = checked.output.substr(at, end - at);
    at = end == std::string::npos ? checked.output.size() : end + 1;
    if (line.rfind("conference ", 0) == 0 || line.rfind("board: ", 0) == 0) continue;
    if (line.find(": unreferenced_text: ") != std::string::npos) continue;
    unexpected.push_back(line);
  }
  if (checked.status != 0 && checked.status != 1) unexpected.push_back("varo-check status " + std::to_string(checked.status));
  return unexpected;
}

// The walk of one run: /T=ALL (no user record to raise but the sender's),
// /T=John_Smith (a scan, the name indexes, the recipient's waiting count).
struct WalkCase {
  const char* to;
  const char* first_line;  // of the posted letter
};

TEST(FaultWalk, EveryFileSystemCallOfARunFailsOnceAndNothingIsLost) {
  for (const WalkCase& c : {WalkCase{"/T=ALL", "Dear ,"}, WalkCase{"/T=John_Smith", "Dear John,"}}) {
    SCOPED_TRACE(c.to);
    long total = 0;
    {
      Scene clean;
      ASSERT_EQ(run_in_process(clean, c.to, 0), 0);
      total = g_walk.calls;
      ASSERT_EQ(tools::read_message_base(clean.dir / "bbs", 1).size(), 2u);
      ASSERT_TRUE(unexpected_findings(clean).empty());
    }
    ASSERT_GT(total, 20);
    std::set<const void*> sites;
    std::set<std::string> kinds;
    int failed_runs = 0;
    for (long n = 1; n <= total; ++n) {
      Scene scene;
      int status = run_in_process(scene, c.to, n);
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + " (" + g_walk.failed_call +
                   ") failed; status " + std::to_string(status));
      ASSERT_FALSE(g_walk.failed_call.empty()) << "the run made fewer calls than the clean one";
      sites.insert(g_walk.failed_site);
      kinds.insert(g_walk.failed_call);
      auto messages = tools::read_message_base(scene.dir / "bbs", 1);
      ASSERT_GE(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, scene.before[0].text) << "the earlier message is kept";
      EXPECT_EQ(messages[0].subject, "Earlier");
      if (status == 0 || status == 3) {
        // Success is said only for a whole posting (3: a call on the log
        // failed, and the posting went on).
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].lines.at(0), c.first_line);
        EXPECT_EQ(messages[1].number, messages[0].number + 1);
      } else {
        ++failed_runs;
        EXPECT_TRUE(status == 1 || status == 255);
        EXPECT_LE(messages.size(), 2u);
      }
      EXPECT_EQ(testing_support::read_file(scene.dir / "start/varo.log").substr(0, scene.log_before.size()),
                scene.log_before)
          << "the log is only appended to";
      EXPECT_EQ(unexpected_findings(scene), std::vector<std::string>{});
      EXPECT_EQ(testing_support::read_file(scene.dir / "start/msg.txt"), kLetter);
      auto left = testing_support::snapshot(scene.dir / "start");
      for (const char* own : {"msg.txt", "VARO.CFG", "varo.log", "varo.lck"}) left.erase(own);
      // The journal of a mailing that stopped is kept for the run that
      // finishes it; one a finished run could not remove is left empty.
      if (auto journal = left.find("varo.jnl");
          journal != left.end() && ((status != 0 && status != 3) || journal->second.empty()))
        left.erase(journal);
      EXPECT_TRUE(left.empty()) << left.begin()->first;
    }
    std::cout << "[ fault walk " << c.to << " ] " << total << " calls failed in turn, at " << sites.size()
              << " call sites (" << kinds.size() << " kinds of call); " << failed_runs
              << " runs failed and said so, " << total - failed_runs << " went on and posted whole\n";
  }
}

}  // namespace
