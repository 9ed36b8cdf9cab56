// Faults a run must survive on a live board: locks held by another process,
// files that cannot be opened or written, a full disk, a run killed halfway
// and damaged BBS files. Each case checks what the user sees, the status,
// and that nothing was lost: the message file comes back, the message base
// stays consistent, and a failure is never reported as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/name_hash.h"
#include "run_harness.h"

namespace {

using harness::BoardFixture;
using harness::read_file;
using harness::write_file;
namespace fs = std::filesystem;

const std::string kLetter = "Hello @USER@,\r\nthe board moves to a new disk on Friday.\r\n\r\nRegards\r\n";

bbsdata::ConstBytes as_bytes(const std::string& s) {
  return bbsdata::ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A board, a start directory "node" with letter.txt, and runs of the test
// build of the program (its one-second pause made 1 ms) from there.
class Scene {
 public:
  explicit Scene(int users = 0) : fixture(harness::small_board(users)) {
    start = fixture.start("node", false);
    letter = start + "/letter.txt";
    write_file(letter, kLetter);
  }

  std::vector<std::string> args(const std::string& to, int conference = 3, const std::string& from = "/F=The_Sysop") {
    return {VARO_FASTPAUSE_BINARY, from, to, "/S=Disk_move", "0", std::to_string(conference), "letter.txt"};
  }
  testing_support::ProcessResult run(const std::vector<std::string>& argv, harness::StartOptions options = {}) {
    harness::Run r(argv, start, options);
    return r.wait();
  }
  std::string file(const std::string& bbs_name) const { return fixture.file(bbs_name); }
  std::string record(const std::string& bbs_name, std::size_t size, std::size_t n) const {
    return harness::record(fixture, bbs_name, size, n);
  }
  std::int32_t messages_posted(int user) const { return harness::messages_posted(fixture, user); }
  std::int16_t messages_waiting(int user, int conference) const {
    return harness::messages_waiting(fixture, user, conference);
  }
  std::int16_t messages_today() const { return harness::messages_today(fixture); }
  // The user's text back, no temporary file left.
  void expect_message_file_restored() {
    EXPECT_EQ(read_file(letter), kLetter);
    EXPECT_TRUE(harness::leftover_temporaries(start).empty());
  }
  std::vector<tools::PostedMessage> base(int conference = 3) {
    auto messages = tools::read_message_base(fixture.bbs(), conference);
    harness::expect_consistent_base(fixture, conference, messages);
    return messages;
  }
  // One message to ALL first, so that the conference's files exist and hold something.
  void post_first_message(int conference = 3) {
    auto first = run(args("/T=ALL", conference));
    ASSERT_EQ(first.status, 0) << first.output;
  }

  BoardFixture fixture;
  std::string start, letter;
};

class Faults : public ::testing::Test, public Scene {};

std::string stored_letter(const std::string& name) {
  return harness::stored_text({"Hello " + name + ",", "the board moves to a new disk on Friday.", "", "Regards",
                               "By VARO v2.00b3 "});
}

// The 65-byte slot of MWORK\USERS.IDX that holds the name.
off_t index_slot_offset(const std::string& index_bytes, const std::string& name) {
  for (std::size_t at = 0; at + 65 <= index_bytes.size(); at += 65)
    if (bbsdata::get_text(as_bytes(index_bytes), at, 61) == name) return static_cast<off_t>(at);
  return -1;
}

// ---------------------------------------------------------------- locks

struct HeldRegion {
  const char* what;
  const char* bbs_name;
  std::function<std::pair<off_t, off_t>(Scene&)> region;  // start, length (0: whole file)
  int hold_ms = 150;
};

class LockedWhilePosting : public Faults {};

// Ann Lee (user 3) writes to John Smith (user 2) in conference 3 while
// another process holds one of the regions the posting needs for 150 ms,
// more than two rounds of 60 attempts of a record transfer: the run waits
// and completes.
TEST_F(LockedWhilePosting, RunWaitsForEachHeldRegionAndCompletes) {
  const std::vector<HeldRegion> regions = {
      {"sender's user record", "MWORK\\USERS.DAT", [](Scene&) { return std::pair<off_t, off_t>{2 * 1024, 1024}; }},
      {"index slot", "MWORK\\USERS.IDX",
       [](Scene& f) {
         return std::pair<off_t, off_t>{index_slot_offset(read_file(f.fixture.file("MWORK\\USERS.IDX")), "Ann Lee"), 65};
       }},
      {"recipient's conference record", "MWORK\\USERS.SPM",
       [](Scene&) { return std::pair<off_t, off_t>{(1 * 6 + 3 - 1) * 13, 13}; }},
      {"conference record", "MWORK\\MCONF.DAT", [](Scene&) { return std::pair<off_t, off_t>{2 * 1024, 1024}; }},
      {"header file", "MWORK\\M0003.HDR", [](Scene&) { return std::pair<off_t, off_t>{0, 0}; }},
      // Line transfers do not wait in rounds: this hold stays within their 60 attempts.
      {"text file", "MWORK\\M0003.TXT", [](Scene&) { return std::pair<off_t, off_t>{0, 0}; }, 30},
      {"system record", "SYSDAT1.DAT", [](Scene&) { return std::pair<off_t, off_t>{0, 4096}; }},
  };
  post_first_message();
  int posted = 1;
  for (const HeldRegion& held : regions) {
    SCOPED_TRACE(held.what);
    std::int32_t sent_before = messages_posted(3);
    std::int16_t waiting_before = messages_waiting(2, 3), today_before = messages_today();
    auto [offset, length] = held.region(*this);
    ASSERT_GE(offset, 0);
    auto began = std::chrono::steady_clock::now();
    harness::LockHolder holder(file(held.bbs_name), offset, length, held.hold_ms);
    ASSERT_TRUE(holder.locked());
    auto result = run(args("/T=John_Smith", 3, "/F=Ann_Lee"));
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_GE(took, std::chrono::milliseconds(held.hold_ms - 5)) << "the run did not meet the lock";
    ++posted;
    auto messages = base();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(posted));
    EXPECT_EQ(messages.back().to, "John Smith");
    EXPECT_EQ(messages.back().text, stored_letter("John Smith"));
    EXPECT_EQ(harness::message_counter(fixture, 3), posted);
    EXPECT_EQ(messages_posted(3), sent_before + 1);
    EXPECT_EQ(messages_waiting(2, 3), waiting_before + 1);
    EXPECT_EQ(messages_today(), today_before + 1);
    expect_message_file_restored();
  }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A node holds the sender's user record over more than two rounds of 60
// tries: after 2 s of waiting the run says which record of which file (host
// path) another program holds, again every 30 s and no more often, and when
// it goes on; the log keeps the first notice and the last.
TEST_F(LockedWhilePosting, LongWaitSaysWhatItWaitsForAndWhenItGoesOn) {
  post_first_message();
  start = fixture.start("logged", true);
  letter = start + "/letter.txt";
  write_file(letter, kLetter);
  const std::string users = file("MWORK\\USERS.DAT");
  const std::int32_t sent_before = messages_posted(3);
  harness::LockHolder holder(users, 2 * 1024, 1024, 800);
  ASSERT_TRUE(holder.locked());
  const std::string pauses = fixture.dir / "pauses";
  setenv("VARO_TEST_PAUSE_LOG", pauses.c_str(), 1);
  auto result = run(args("/T=John_Smith", 3, "/F=Ann_Lee"));
  unsetenv("VARO_TEST_PAUSE_LOG");
  EXPECT_EQ(result.status, 0) << result.output;
  const int waited = static_cast<int>(read_file(pauses).size());
  ASSERT_GT(waited, 122) << "the hold did not outlast two rounds";
  const std::string where = ": another program holds record 3 of " + users + "\n";
  // Told before the pauses after 2, 32, 62 ... seconds.
  EXPECT_EQ(occurrences(result.output, where), static_cast<std::size_t>((waited - 3) / 30 + 1)) << result.output;
  EXPECT_EQ(result.output.find("varo: waiting "), result.output.find("varo: waiting 2 s" + where)) << result.output;
  EXPECT_NE(result.output.find("varo: waiting 32 s" + where), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("varo: waiting 62 s" + where), std::string::npos) << "the count goes on across rounds";
  const std::string went_on =
      "the run goes on after " + std::to_string(waited) + " s: another program let go of record 3 of " + users;
  EXPECT_NE(result.output.find("varo: " + went_on + "\n"), std::string::npos) << result.output;
  const std::string log = read_file(start + "/varo.log");
  EXPECT_NE(log.find("Warning : waiting 2 s: another program holds record 3 of " + users + "\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("waiting 32 s"), std::string::npos) << log;
  EXPECT_NE(log.find("Warning : " + went_on + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(messages_posted(3), sent_before + 1);
}

// A text file locked for longer than the 60 attempts of a line transfer:
// the run gives up with a message and a failure status, and no header
// points at text that was never written.
TEST_F(LockedWhilePosting, TextFileLockedBeyondTheRetriesEndsTheRunWithoutAHeader) {
  post_first_message();
  std::string txt_before = read_file(file("MWORK\\M0003.TXT"));
  std::string hdr_before = read_file(file("MWORK\\M0003.HDR"));
  harness::LockHolder holder(file("MWORK\\M0003.TXT"), 0, 0, 5000);
  ASSERT_TRUE(holder.locked());
  const std::string pauses = fixture.dir / "pauses";
  setenv("VARO_TEST_PAUSE_LOG", pauses.c_str(), 1);
  auto result = run(args("/T=John_Smith"));
  unsetenv("VARO_TEST_PAUSE_LOG");
  holder.release();
  EXPECT_EQ(read_file(pauses).size(), 60u) << "60 tries a second apart, as before";
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("Unable to write: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("M0003.TXT"), std::string::npos) << result.output;
  // The lock is named as the reason.
  EXPECT_NE(result.output.find("varo: gave up after 60 s: another program kept its lock on " +
                               file("MWORK\\M0003.TXT") + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(read_file(file("MWORK\\M0003.HDR")) == hdr_before) << "a header was written";
  EXPECT_TRUE(read_file(file("MWORK\\M0003.TXT")) == txt_before);
  EXPECT_EQ(harness::message_counter(fixture, 3), 1);
  expect_message_file_restored();
}

// ---------------------------------------------------------------- opens

// A file that cannot be opened (here: a directory stands in its place) is
// retried 60 times and then named: status 1, the message file restored.
TEST_F(Faults, FileThatCannotBeOpenedIsNamedAndTheRunFails) {
  post_first_message();
  struct Case {
    const char* bbs_name;
    int headers_after;  // the header file itself: the text is in, the header is not
  };
  for (const Case& c : {Case{"SYSDAT1.DAT", 1}, Case{"MWORK\\M0003.HDR", 1}, Case{"MWORK\\M0003.TXT", 1}}) {
    SCOPED_TRACE(c.bbs_name);
    std::string path = file(c.bbs_name);
    std::string saved = path + ".saved";
    fs::rename(path, saved);
    fs::create_directory(path);
    const std::string pauses = fixture.dir / "pauses";
    setenv("VARO_TEST_PAUSE_LOG", pauses.c_str(), 1);
    auto result = run(args("/T=ALL"));
    unsetenv("VARO_TEST_PAUSE_LOG");
    fs::remove(path);
    fs::rename(saved, path);
    EXPECT_FALSE(testing_support::exists(pauses)) << "the run waited for what waiting cannot cure";
    EXPECT_EQ(result.status, 1) << result.output;
    std::string name = c.bbs_name;
    EXPECT_NE(result.output.find("Unable to open: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(name.substr(name.find('\\') + 1) + " (Is a directory)"), std::string::npos)
        << result.output;
    EXPECT_EQ(base().size(), static_cast<std::size_t>(c.headers_after));
    EXPECT_EQ(harness::message_counter(fixture, 3), 1) << "no number used up";
    expect_message_file_restored();
  }
  // The board is usable again.
  auto again = run(args("/T=ALL"));
  EXPECT_EQ(again.status, 0) << again.output;
  auto messages = base();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back().text, stored_letter(""));
  EXPECT_EQ(messages.back().number, 2);
}

// A BBS file the run may not write: of mode 0444 for other users than root;
// root writes through that, so for root the file is made immutable, which
// root may not write either. Undone when the object goes.
class NotWritable {
 public:
  explicit NotWritable(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      done_ = chmod(path.c_str(), 0444) == 0;
      return;
    }
    done_ = set_immutable(true);
  }
  ~NotWritable() {
    if (!done_) return;
    if (geteuid() != 0) chmod(path_.c_str(), 0644);
    else set_immutable(false);
  }
  bool done() const { return done_; }

 private:
  bool set_immutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
    return ok;
  }
  std::string path_;
  bool done_ = false;
};

// A BBS file that may not be written is refused at once (waiting cannot
// cure it), with the reason, before anything of the posting is written.
TEST_F(Faults, ReadOnlyBoardFileIsNamedAndTheRunFails) {
  post_first_message();
  const std::string pauses = fixture.dir / "pauses";
  for (const char* name : {"MWORK\\USERS.DAT", "MWORK\\M0003.HDR", "MWORK\\M0003.TXT", "MWORK\\MCONF.DAT"}) {
    SCOPED_TRACE(name);
    testing_support::ProcessResult result;
    {
      NotWritable locked_down(file(name));
      if (!locked_down.done()) GTEST_SKIP() << "this file system cannot make a file unwritable for root";
      setenv("VARO_TEST_PAUSE_LOG", pauses.c_str(), 1);
      result = run(args("/T=ALL"));
      unsetenv("VARO_TEST_PAUSE_LOG");
    }
    EXPECT_EQ(result.status, 1) << result.output;
    std::string short_name = std::string(name).substr(std::string(name).find('\\') + 1);
    EXPECT_NE(result.output.find("Unable to open: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(short_name + (geteuid() == 0 ? " (Operation not permitted)" : " (Permission denied)")),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(testing_support::exists(pauses)) << "the run waited for what waiting cannot cure";
    EXPECT_EQ(base().size(), 1u);
    EXPECT_EQ(harness::message_counter(fixture, 3), 1) << "no number used up";
    expect_message_file_restored();
  }
}

// ---------------------------------------------------------------- disk full

// The file size limit stands for a disk that fills up: the write that
// crosses it is cut short and the next one refused.
TEST_F(Faults, DiskFullInTheMiddleOfAWriteEndsTheRunWithAMessage) {
  // The middle of a text: the text file ends 30 bytes below the limit.
  {
    SCOPED_TRACE("text");
    post_first_message();
    std::string txt = read_file(file("MWORK\\M0003.TXT"));
    txt.resize(3000, '\0');  // room the BBS left behind the last text
    write_file(file("MWORK\\M0003.TXT"), txt);
    std::string hdr_before = read_file(file("MWORK\\M0003.HDR"));
    auto result = run(args("/T=ALL"), {nullptr, 3030});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Unable to write: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("M0003.TXT (File too large)"), std::string::npos) << result.output;
    EXPECT_TRUE(read_file(file("MWORK\\M0003.HDR")) == hdr_before) << "a header for a cut text";
    EXPECT_TRUE(read_file(file("MWORK\\M0003.TXT")) == txt) << "the part written is not cut back";
    EXPECT_EQ(harness::message_counter(fixture, 3), 1);
    expect_message_file_restored();
    // The next text lands behind the last good one.
    auto again = run(args("/T=ALL"));
    EXPECT_EQ(again.status, 0) << again.output;
    auto messages = base();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text_offset, 3000);
    EXPECT_EQ(messages[1].number, 2);
  }
  // The middle of a header: conference 1 holds one header; the second one
  // would cross the limit halfway.
  {
    SCOPED_TRACE("header");
    post_first_message(1);
    const std::string txt = read_file(file("MWORK\\M0001.TXT"));
    auto result = run(args("/T=ALL", 1), {nullptr, 1536});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Unable to write: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("M0001.HDR (File too large)"), std::string::npos) << result.output;
    EXPECT_EQ(base(1).size(), 1u);
    EXPECT_TRUE(read_file(file("MWORK\\M0001.TXT")) == txt) << "the text of the refused header is not cut back";
    // The counter was raised before the header and is put back: the
    // number is not used up.
    EXPECT_EQ(harness::message_counter(fixture, 1), 1);
    expect_message_file_restored();
    auto again = run(args("/T=ALL", 1));
    EXPECT_EQ(again.status, 0) << again.output;
    auto messages = base(1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, stored_letter(""));
    EXPECT_EQ(messages[1].number, 2);
    EXPECT_EQ(messages[1].text_offset, static_cast<std::int32_t>(txt.size()));
  }
  // The middle of a record: the sender, Priya Raman, is user 6, whose record
  // runs from 5120 to 6144.
  {
    SCOPED_TRACE("user record");
    std::int32_t sent_before = messages_posted(6);
    std::size_t headers_before = base(1).size();
    auto result = run(args("/T=ALL", 1, "/F=Priya_Raman"), {nullptr, 5632});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Unable to write: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("USERS.DAT"), std::string::npos) << result.output;
    auto messages = base(1);
    ASSERT_EQ(messages.size(), headers_before + 1);  // the message itself was complete
    EXPECT_EQ(messages.back().text, stored_letter(""));
    EXPECT_EQ(bbsdata::get_text(as_bytes(record("MWORK\\USERS.DAT", 1024, 6)), 0, 61), "Priya Raman");
    EXPECT_LE(messages_posted(6), sent_before + 1);
    expect_message_file_restored();
  }
}

// ---------------------------------------------------------------- killed runs

class KilledRun : public ::testing::Test, public Scene {
 protected:
  KilledRun() : Scene(300) {}
  // Numbers the conference's counter has used that no header carries.
  std::int32_t numbers_unused() {
    return harness::message_counter(fixture, 3) - static_cast<std::int32_t>(base().size());
  }
  // After the kill: the letter was never touched, nothing is left to put
  // back, and a normal run posts; the base is consistent and at most the
  // killed message is lost (one number more unused than before the kill).
  void expect_next_run_recovers(std::int32_t unused_before = 0) {
    expect_message_file_restored();
    auto next = run(args("/T=ALL"));
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(next.output.find("Restored "), std::string::npos) << next.output;
    expect_message_file_restored();
    auto messages = base();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().to, "ALL") << messages.size() << " messages; the last numbered "
                                          << messages.back().number << ": " << next.output;
    EXPECT_EQ(messages.back().text, stored_letter(""));
    std::int32_t counter = harness::message_counter(fixture, 3);
    EXPECT_EQ(messages.back().number, counter);
    EXPECT_LE(counter - static_cast<std::int32_t>(messages.size()) - unused_before, 1)
        << "more than the killed message went";
  }
};

TEST_F(KilledRun, WhileWaitingForTheConferenceRecord) {
  harness::LockHolder holder(file("MWORK\\MCONF.DAT"), 2 * 1024, 1024, 5000);
  harness::Run victim(args("/L=10"), start);
  // The run waits for the record, in rounds; the first text is not written.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(harness::file_size(file("MWORK\\M0003.TXT")), 0);
  victim.kill_now();
  EXPECT_EQ(victim.wait().status, 128 + SIGKILL);
  holder.release();
  expect_next_run_recovers();
}

TEST_F(KilledRun, WhileWaitingForTheSendersRecordAfterTheHeader) {
  // Carla Mendes, user 1, writes to ALL; her record is held, so the run
  // stops after the header, at her counter.
  harness::LockHolder holder(file("MWORK\\USERS.DAT"), 0, 1024, 5000);
  harness::Run victim(args("/T=ALL", 3, "/F=Carla_Mendes"), start);
  ASSERT_TRUE(harness::wait_until([&] { return harness::file_size(file("MWORK\\M0003.HDR")) >= 1024; }));
  victim.kill_now();
  victim.wait();
  holder.release();
  expect_next_run_recovers();
}

TEST_F(KilledRun, AtSeveralPointsOfALongRun) {
  for (int headers : {0, 1, 25}) {
    SCOPED_TRACE(headers);
    const std::int32_t unused_before = numbers_unused();
    harness::Run victim(args("/L=10"), start);
    std::int64_t before = std::max<std::int64_t>(harness::file_size(file("MWORK\\M0003.HDR")), 0);
    if (headers == 0)  // killed while it starts
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    else
      harness::wait_until([&] { return harness::file_size(file("MWORK\\M0003.HDR")) >= before + headers * 1024; });
    victim.kill_now();
    victim.wait();
    expect_next_run_recovers(unused_before);
  }
}

// ---------------------------------------------------------------- damaged boards

struct DamagedBoard {
  const char* what;
  std::function<void(Scene&)> damage;
  std::string to;
  int status;
  const char* shown;     // part of what the user sees
  bool posts;            // the run completes and posts
};

void truncate_to(const std::string& path, std::size_t size) {
  std::string bytes = read_file(path);
  bytes.resize(size);
  write_file(path, bytes);
}

void append_bytes(const std::string& path, std::size_t count) {
  write_file(path, read_file(path) + std::string(count, '\x5A'));
}

TEST_F(Faults, DamagedBoardsAreRefusedOrUsedWithoutLosingAnything) {
  const std::vector<DamagedBoard> cases = {
      {"MWORK missing", [](Scene& f) { fs::remove_all(f.fixture.bbs() + "/MWORK"); }, "/T=ALL", 255,
       "Not a usable board: no MWORK directory", false},
      {"system file missing", [](Scene& f) { fs::remove(f.file("SYSDAT1.DAT")); }, "/T=ALL", 255,
       "Not a usable board: no ", false},
      {"TRIBBS_PATH names a file",
       [](Scene& f) {
         write_file(f.fixture.dir / "plain", "not a directory");
         tools::SampleConfig config;
         config.tribbs_path = f.fixture.dir / "plain";
         config.log_on = false;
         tools::write_sample_config(f.start, config);
       },
       "/T=ALL", 255, "Not a usable board: no ", false},
      {"system file cut short", [](Scene& f) { truncate_to(f.file("SYSDAT1.DAT"), 1000); }, "/T=ALL", 255,
       "Not a usable board", false},
      {"conference file cut in the third record", [](Scene& f) { truncate_to(f.file("MWORK\\MCONF.DAT"), 2500); },
       "/T=ALL", 255, "Invalid conference number!", false},
      // John Smith is user 2: not found, nobody gets the letter (status 2).
      {"user file cut in the second record", [](Scene& f) { truncate_to(f.file("MWORK\\USERS.DAT"), 1500); },
       "/T=John_Smith", 2, "Thank you", false},
      {"per-conference file cut short", [](Scene& f) { truncate_to(f.file("MWORK\\USERS.SPM"), 13 * 6); },
       "/T=John_Smith", 0, "Thank you", true},
      {"name index cut short", [](Scene& f) { truncate_to(f.file("MWORK\\USERS.IDX"), 65 * 3 + 20); },
       "/T=John_Smith", 0, "Thank you", true},
      {"system file too long", [](Scene& f) { append_bytes(f.file("SYSDAT1.DAT"), 333); }, "/T=ALL", 0,
       "Thank you", true},
      {"conference file with a partial record", [](Scene& f) { append_bytes(f.file("MWORK\\MCONF.DAT"), 500); },
       "/T=ALL", 0, "Thank you", true},
      {"user file not a multiple of 1024", [](Scene& f) { append_bytes(f.file("MWORK\\USERS.DAT"), 500); },
       "/L=10", 0, "Thank you", true},
      {"user number in the partial record", [](Scene& f) { append_bytes(f.file("MWORK\\USERS.DAT"), 500); },
       "/T=#13", 255, "Error in /TO=#xxx parameter", false},
      {"header file with a partial header",
       [](Scene& f) {
         f.post_first_message();
         append_bytes(f.file("MWORK\\M0003.HDR"), 300);
       },
       "/T=ALL", 0, "Thank you", true},
  };
  for (const DamagedBoard& c : cases) {
    SCOPED_TRACE(c.what);
    Scene fresh;  // a board of its own for each case
    c.damage(fresh);
    auto before = harness::snapshot(fresh.fixture.dir.path());
    before.erase("node/letter.txt");
    auto result = fresh.run(fresh.args(c.to));
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    fresh.expect_message_file_restored();
    auto after = harness::snapshot(fresh.fixture.dir.path());
    after.erase("node/letter.txt");
    after.erase("node/varo.lck");
    before.erase("node/varo.lck");
    if (!c.posts) {
      EXPECT_TRUE(after == before) << "a refused run changed the board";
      continue;
    }
    auto messages = fresh.base();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().number, harness::message_counter(fresh.fixture, 3));
    // What lies beyond the last whole record is carried over.
    for (const char* name : {"SYSDAT1.DAT", "MWORK\\MCONF.DAT", "MWORK\\USERS.DAT", "MWORK\\USERS.SPM"}) {
      std::string key = fs::path(std::string("bbs/") + name).string();
      for (char& ch : key)
        if (ch == '\\') ch = '/';
      EXPECT_EQ(after[key].size(), before[key].size()) << name << " changed its length";
    }
  }
}

}  // namespace
