// A posting and a node of the BBS that want the same two locks in the other
// order: the node holds the text file (or the next header's record) and
// then retries, as a DOS program does, for the conference record that the
// posting takes first. Neither may keep the other waiting: the node gets
// the record within a few of the run's one-second pauses, and the run then
// posts its message whole. A signal ends the run's wait at once. varo-check,
// which holds the conference record as a posting does while it reads the
// conference's files, lets the node have it in the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bbsdata/layouts.h"
#include "bbsdata/shared_file.h"
#include "platform/pause.h"
#include "run_harness.h"
#include "tools/check_command.h"

namespace {

using harness::BoardFixture;
using harness::read_file;
using harness::write_file;

constexpr int kConference = 3;
const std::string kLetter = "Hello @USER@,\r\nthe nodes share the files.\r\n";

// Another program of the board, forked: it locks a region of one file, and
// once the run has paused (it has met that lock) it retries for the
// conference record every millisecond, as a DOS program retries every
// second under the test build's thousandfold shorter pauses. Having the
// record it notes how many pauses the run had made, holds both for a
// while and lets go.
class CrossingNode {
 public:
  CrossingNode(const std::string& held_file, off_t start, off_t length, const std::string& conference_file,
               const std::string& pause_log) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (int other = 3; other < 1024; ++other)
        if (other != report[1]) ::close(other);
      auto say = [&](long value) {
        if (::write(report[1], &value, sizeof value) != sizeof value) _exit(1);
      };
      auto lock = [](int fd, off_t at, off_t bytes) {
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_start = at;
        request.l_len = bytes;
        return fcntl(fd, F_OFD_SETLK, &request) == 0;
      };
      int held = ::open(held_file.c_str(), O_RDWR);
      int conference = ::open(conference_file.c_str(), O_RDWR);
      say(held >= 0 && conference >= 0 && lock(held, start, length) ? 1 : 0);
      auto pauses = [&] { return static_cast<long>(harness::file_size(pause_log)); };
      while (pauses() < 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
      long wanted_at = pauses(), tries = 0;
      while (!lock(conference, (kConference - 1) * bbsdata::conference_record::kSize, bbsdata::conference_record::kSize)) {
        if (++tries == 10000) {  // ten seconds of real time and more: given up
          say(wanted_at);
          say(-1);
          _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      say(wanted_at);
      say(pauses());
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      _exit(0);  // the locks go with the process
    }
    ::close(report[1]);
    report_ = report[0];
    long ok = 0;
    locked_ = ::read(report_, &ok, sizeof ok) == sizeof ok && ok == 1;
  }
  ~CrossingNode() {
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  CrossingNode(const CrossingNode&) = delete;
  CrossingNode& operator=(const CrossingNode&) = delete;

  bool locked() const { return locked_; }
  // The run's pauses when the node began to want the record and when it had
  // it (-1: never).
  std::pair<long, long> pauses_until_record() {
    long wanted = -1, had = -1;
    if (::read(report_, &wanted, sizeof wanted) != sizeof wanted || ::read(report_, &had, sizeof had) != sizeof had)
      return {-1, -1};
    return {wanted, had};
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool locked_ = false;
};

// A board and a start directory "node" with the letter.
struct Scene {
  Scene() : fixture(harness::small_board()) {
    start = fixture.start("node", false);
    write_file(start + "/letter.txt", kLetter);
  }
  std::vector<std::string> args(const char* binary) const {
    return {binary, "/F=Ann_Lee", "/T=John_Smith", "/S=Crossing", "0", std::to_string(kConference), "letter.txt"};
  }
  std::string file(const std::string& bbs_name) const { return fixture.file(bbs_name); }

  BoardFixture fixture;
  std::string start;
};

// What a node holds: the bytes of a board file.
struct HeldPart {
  const char* what;
  const char* bbs_name;
  off_t start, length;  // length 0: the whole file and beyond
};

std::string stored_letter() {
  return harness::stored_text({"Hello John Smith,", "the nodes share the files.", "By VARO v2.00b3 "});
}

TEST(LockOrder, ANodeHoldingWhatThePostingWantsNextGetsTheConferenceRecordAndThePostingFollows) {
  for (const HeldPart& c : {HeldPart{"the text file", "MWORK\\M0003.TXT", 0, 0},
                            HeldPart{"the next header's record", "MWORK\\M0003.HDR", 1024, 1024}}) {
    SCOPED_TRACE(c.what);
    Scene scene;
    auto& fixture = scene.fixture;
    auto args = [&](const char* binary) { return scene.args(binary); };
    auto file = [&](const std::string& name) { return scene.file(name); };
    const std::string& start = scene.start;
    // One message first, so that the conference's files hold something.
    auto first = testing_support::run_process(args(VARO_BINARY), start);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::int64_t text_end = harness::file_size(file("MWORK\\M0003.TXT"));
    const std::int32_t sent = harness::messages_posted(fixture, 3);
    const std::int16_t waiting = harness::messages_waiting(fixture, 2, kConference);
    const std::int16_t today = harness::messages_today(fixture);
    const std::string pause_log = fixture.dir / "pauses";
    std::remove(pause_log.c_str());

    CrossingNode node(file(c.bbs_name), c.start, c.length, file("MWORK\\MCONF.DAT"), pause_log);
    ASSERT_TRUE(node.locked());
    setenv("VARO_TEST_PAUSE_LOG", pause_log.c_str(), 1);
    harness::Run run(args(VARO_FASTPAUSE_BINARY), start);
    unsetenv("VARO_TEST_PAUSE_LOG");
    auto [wanted, had] = node.pauses_until_record();
    auto result = run.wait();

    ASSERT_GE(wanted, 1);
    ASSERT_GE(had, 0) << "the node never got the conference record";
    EXPECT_LE(had - wanted, 9) << "the node waited " << had - wanted << " of the run's one-second pauses";
    EXPECT_EQ(result.status, 0) << result.output;
    auto messages = tools::read_message_base(fixture.bbs(), kConference);
    harness::expect_consistent_base(fixture, kConference, messages);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].number, 2);
    EXPECT_EQ(messages[1].to, "John Smith");
    EXPECT_EQ(messages[1].text, stored_letter());
    EXPECT_EQ(messages[1].text_offset, text_end);
    EXPECT_EQ(harness::file_size(file("MWORK\\M0003.TXT")), text_end + messages[1].text_length);
    EXPECT_EQ(harness::file_size(file("MWORK\\M0003.HDR")), 2 * 1024);
    EXPECT_EQ(harness::message_counter(fixture, kConference), 2);
    EXPECT_EQ(harness::messages_posted(fixture, 3), sent + 1);
    EXPECT_EQ(harness::messages_waiting(fixture, 2, kConference), waiting + 1);
    EXPECT_EQ(harness::messages_today(fixture), today + 1);
  }
}

// The real program, pausing a second between its tries, against a text file
// held for longer than the test: a signal ends the run within a second, and
// nothing of the posting is left in the board.
TEST(LockOrder, ASignalEndsTheWaitForABusyTextWithNothingWritten) {
  Scene scene;
  auto& fixture = scene.fixture;
  auto args = [&](const char* binary) { return scene.args(binary); };
  auto file = [&](const std::string& name) { return scene.file(name); };
  const std::string& start = scene.start;
  auto first = testing_support::run_process(args(VARO_BINARY), start);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string txt = read_file(file("MWORK\\M0003.TXT")), hdr = read_file(file("MWORK\\M0003.HDR"));
  testing_support::LockHolder holder(file("MWORK\\M0003.TXT"), 0, 0);
  ASSERT_TRUE(holder.locked());
  harness::Run run(args(VARO_BINARY), start);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Meanwhile the conference record is free: another program takes it at once.
  testing_support::LockHolder record(file("MWORK\\MCONF.DAT"), (kConference - 1) * 1024, 1024);
  EXPECT_TRUE(record.locked()) << "the waiting run holds the conference record";
  record.release();
  auto asked = std::chrono::steady_clock::now();
  kill(run.pid(), SIGTERM);
  auto ended = run.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.output.find("Interrupted while waiting for: "), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("M0003.TXT"), std::string::npos) << ended.output;
  EXPECT_TRUE(read_file(file("MWORK\\M0003.TXT")) == txt);
  EXPECT_TRUE(read_file(file("MWORK\\M0003.HDR")) == hdr);
  EXPECT_EQ(harness::message_counter(fixture, kConference), 1);
}

// varo-check's main in a forked child, with the pauses of the test build
// of varo: a thousandth of a second, each counted in the pause log.
std::string& child_pause_log() {
  static std::string path;
  return path;
}
void counted_short_pause(unsigned milliseconds) {
  int fd = ::open(child_pause_log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (::write(fd, "p", 1) != 1) _exit(125);
    ::close(fd);
  }
  timespec t{0, static_cast<long>(milliseconds) * 1000L};
  nanosleep(&t, nullptr);
}
testing_support::ProcessResult check_with_short_pauses(std::vector<std::string> args, const std::string& pause_log) {
  return testing_support::run_in_child([&] {
    child_pause_log() = pause_log;
    platform::set_pause_function(counted_short_pause);
    alarm(20);  // a check that never ends is killed
    return tools::check_main(static_cast<int>(args.size()), testing_support::main_argv(args).data());
  });
}

TEST(LockOrder, ANodeHoldingAFileTheCheckerReadsGetsTheConferenceRecordAndTheCheckFollows) {
  for (const HeldPart& c : {HeldPart{"the text file", "MWORK\\M0003.TXT", 0, 0},
                            HeldPart{"the first header's record", "MWORK\\M0003.HDR", 0, 1024}}) {
    SCOPED_TRACE(c.what);
    Scene scene;
    auto first = testing_support::run_process(scene.args(VARO_BINARY), scene.start);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string pause_log = scene.fixture.dir / "pauses";
    std::remove(pause_log.c_str());

    CrossingNode node(scene.file(c.bbs_name), c.start, c.length, scene.file("MWORK\\MCONF.DAT"), pause_log);
    ASSERT_TRUE(node.locked());
    auto result = check_with_short_pauses({"varo-check", scene.fixture.bbs(), std::to_string(kConference)}, pause_log);
    auto [wanted, had] = node.pauses_until_record();

    ASSERT_GE(wanted, 1);
    ASSERT_GE(had, 0) << "the node never got the conference record";
    EXPECT_LE(had - wanted, 9) << "the node waited " << had - wanted << " of the checker's one-second pauses";
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("conference 3: 1 messages, 0 damaged, 0 notes"), std::string::npos) << result.output;
  }
}

TEST(LockOrder, ATextFileHeldForGoodEndsTheCheckAfterItsTries) {
  Scene scene;
  auto first = testing_support::run_process(scene.args(VARO_BINARY), scene.start);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string pause_log = scene.fixture.dir / "pauses";
  testing_support::LockHolder holder(scene.file("MWORK\\M0003.TXT"), 0, 0);
  ASSERT_TRUE(holder.locked());
  auto result = check_with_short_pauses({"varo-check", scene.fixture.bbs(), std::to_string(kConference)}, pause_log);
  EXPECT_EQ(result.status, 2) << result.output;
  EXPECT_NE(result.output.find("Unable to read: " + scene.file("MWORK\\M0003.TXT") + " (locked)"), std::string::npos)
      << result.output;
  EXPECT_EQ(harness::file_size(pause_log), bbsdata::kShareRetryCount - 1) << "a second's pause between two tries";
}

}  // namespace
