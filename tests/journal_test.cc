// A mailing cut off part way and the same command run again: each
// recipient gets the letter once, the counters end as if the mailing had
// run once, and a journal that is not this mailing's, or not whole, is
// never trusted. The real program against a sample board, the cut made by
// SIGKILL while the run waits for a lock another process holds, or by a
// counter's write that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.h"
#include "platform/os_calls.h"
#include "program_fixture.h"
#include "run/entry.h"
#include "run_harness.h"
#include "test_support.h"
#include "tools/message_base.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

constexpr int kConference = 2;
// The level-20 users of the sample cast, in the user file's order; Carla
// Mendes (user 1) sends.
const std::map<std::string, int> kLevel20 = {{"John Smith", 2}, {"Ann Lee", 3}, {"Priya Raman", 6}, {"Gus Halvorsen", 9}};

struct Counts {
  std::int32_t sent = 0;
  std::int16_t today = 0;
  std::map<std::string, std::int16_t> waiting;
};

class Mailing : public harness::BoardFixture {
 public:
  Mailing() : start_dir(start("start")) { write_file(start_dir + "/msg.txt", "Dear @FIRST@,\r\nthe meeting is on Friday.\r\n"); }

  std::vector<std::string> args(const char* binary = VARO_BINARY) const {
    return {binary, "/F=Carla_Mendes", "/L=20", "/S=Meeting", "0", std::to_string(kConference), "msg.txt"};
  }
  testing_support::ProcessResult varo() const { return testing_support::run_process(args(), start_dir); }
  std::string journal() const { return read_file(start_dir + "/varo.jnl"); }
  bool journal_left() const { return testing_support::exists(start_dir + "/varo.jnl"); }
  std::vector<tools::PostedMessage> base() const { return tools::read_message_base(bbs(), kConference); }
  std::map<std::string, int> posted_to() const {
    std::map<std::string, int> to;
    for (const tools::PostedMessage& m : base()) ++to[m.to];
    return to;
  }
  Counts counts() const {
    Counts c;
    c.sent = harness::messages_posted(*this, 1);
    c.today = harness::messages_today(*this);
    for (const auto& [name, user] : kLevel20) c.waiting[name] = harness::messages_waiting(*this, user, kConference);
    return c;
  }
  // The counters raised as a mailing of n messages to every level-20 user
  // raises them.
  void expect_counts(const Counts& before, int times = 1) const {
    Counts now = counts();
    EXPECT_EQ(now.sent, before.sent + 4 * times);
    EXPECT_EQ(now.today, before.today + 4 * times);
    for (const auto& [name, waiting] : before.waiting) EXPECT_EQ(now.waiting[name], waiting + times) << name;
  }

  // Runs the mailing until the journal holds the line, with the lock held
  // (the run then waits for it), and kills it there.
  void cut_off(off_t lock_start, off_t lock_length, const std::string& locked, const std::string& journal_line) {
    harness::LockHolder holder(locked, lock_start, lock_length);
    ASSERT_TRUE(holder.locked());
    harness::Run run(args(), start_dir);
    ASSERT_TRUE(harness::wait_until([&] { return journal().find(journal_line) != std::string::npos; }))
        << journal();
    // Waiting for the lock: nothing further is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.kill_now();
    EXPECT_EQ(run.wait().status, 128 + SIGKILL);
  }
  // Cut off while it waits to read Priya Raman's record (user 6), after
  // John Smith's and Ann Lee's postings were made whole.
  void cut_off_before_the_third(const std::string& other_board = {}) {
    cut_off(5 * 1024, 1024, tools::board_file_path(other_board.empty() ? bbs() : other_board, "MWORK\\USERS.DAT"),
            "raised 2 system");
  }

  std::string start_dir;
};

TEST(Journal, AMailingKilledWhileItWaitsForALockIsFinishedByTheSameCommand) {
  Mailing m;
  const Counts before = m.counts();
  m.cut_off_before_the_third();
  EXPECT_EQ(m.base().size(), 2u);
  ASSERT_TRUE(m.journal_left());

  // The preview and the check both see it.
  auto preview = testing_support::run_process(
      {VARO_PREVIEW_BINARY, "/F=Carla_Mendes", "/L=20", "/S=Meeting", "0", "2", "msg.txt"}, m.start_dir);
  EXPECT_NE(preview.output.find("journal: a run resumes this mailing, which was cut off: 2 of 4 posted already, 2 left"),
            std::string::npos)
      << preview.output;
  auto check = testing_support::run_process({VARO_CHECK_BINARY, m.bbs(), "--start", m.start_dir}, m.dir.path());
  EXPECT_NE(check.output.find("cut_off_mailing: a mailing into conference 2"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("after 2 postings (/F=Carla_Mendes /L=20 /S=Meeting 0 2 msg.txt)"), std::string::npos)
      << check.output;

  auto again = m.varo();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Resuming: 2 of the selection's messages already posted\n"), std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find("4 messages posted into conference 2"), std::string::npos) << again.output;
  EXPECT_NE(read_file(m.start_dir + "/varo.log").find("Resuming: 2 of the selection's messages already posted"),
            std::string::npos);
  EXPECT_EQ(m.posted_to(), (std::map<std::string, int>{{"Ann Lee", 1}, {"Gus Halvorsen", 1}, {"John Smith", 1},
                                                       {"Priya Raman", 1}}));
  harness::expect_consistent_base(m, kConference, m.base());
  m.expect_counts(before);
  EXPECT_FALSE(m.journal_left()) << "a finished mailing leaves no journal";
}

TEST(Journal, APostingCutOffAfterItsHeaderIsCompletedNotPostedAgain) {
  Mailing m;
  const Counts before = m.counts();
  // Ann Lee's (user 3) messages waiting in conference 2: the run writes her
  // header, raises the sender's count and waits for this record.
  const off_t spm = ((3 - 1) * m.board.conference_count + kConference - 1) * 13;
  m.cut_off(spm, 13, m.file("MWORK\\USERS.SPM"), "raised 2 sender");
  EXPECT_EQ(m.journal().find("raised 2 waiting"), std::string::npos);
  ASSERT_EQ(m.base().size(), 2u);
  EXPECT_EQ(m.counts().waiting["Ann Lee"], before.waiting.at("Ann Lee"));

  auto again = m.varo();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Resuming: 2 of the selection's messages already posted"), std::string::npos)
      << again.output;
  EXPECT_EQ(m.posted_to(), (std::map<std::string, int>{{"Ann Lee", 1}, {"Gus Halvorsen", 1}, {"John Smith", 1},
                                                       {"Priya Raman", 1}}));
  m.expect_counts(before);
  EXPECT_NE(read_file(m.start_dir + "/varo.log").find("Resumed : message 2 to Ann Lee was posted by the run that was cut off"),
            std::string::npos);
}

TEST(Journal, TheLetterMayNotBeTheJournal) {
  Mailing m;
  m.cut_off_before_the_third();
  const std::string journal = m.journal();
  auto refused = testing_support::run_process(
      {VARO_BINARY, "/F=Carla_Mendes", "/L=20", "/S=Meeting", "0", "2", "varo.jnl"}, m.start_dir);
  EXPECT_EQ(refused.status, 255) << refused.output;
  EXPECT_NE(refused.output.find("the same file as varo.jnl"), std::string::npos) << refused.output;
  EXPECT_EQ(m.journal(), journal) << "the cut-off mailing's journal is kept";
  EXPECT_EQ(m.base().size(), 2u);
}

// ---------------------------------------------------------------- a counter's write that fails

struct ProgramEnded {
  int status;
};
std::string g_stdout;

// varo in this process from the start directory, with the fault installed
// when one is given: its status and standard output.
// Every pwrite of the named file fails from its `from`-th on.
platform::OsFault failing_writes(const char* path, int from, int error) {
  platform::OsFault fault;
  fault.call = platform::OsCall::pwrite;
  fault.path = path;
  fault.from = from;
  fault.error = error;
  return fault;
}

int run_in_process(const Mailing& m, const platform::OsFault* fault, bool fresh_seams = true) {
  if (fresh_seams) program_fixture::restore_seams();
  const std::string saved = std::filesystem::current_path().string();
  if (::chdir(m.start_dir.c_str()) != 0) return -1;
  g_stdout.clear();
  platform::set_stdout_sink([](const std::string& bytes) { g_stdout += bytes; });
  platform::set_exit_handler([](int status) { throw ProgramEnded{status}; });
  std::vector<std::string> args = m.args("varo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (fault != nullptr) platform::set_os_fault(*fault);
  int status = -1;
  try {
    run::varo_main(static_cast<int>(args.size()), argv.data());
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  platform::clear_os_fault();
  platform::flush_stdout();
  platform::set_exit_handler(nullptr);
  platform::set_stdout_sink(nullptr);
  program_fixture::restore_seams();
  if (::chdir(saved.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved;
  return status;
}

TEST(Journal, APostingWhoseCounterCouldNotBeWrittenIsCompletedByTheNextRun) {
  Mailing m;
  const Counts before = m.counts();
  // The second posting's messages waiting (Ann Lee's) cannot be written,
  // nor anything in USERS.SPM after it.
  const platform::OsFault fault = failing_writes("USERS.SPM", 2, EIO);
  EXPECT_EQ(run_in_process(m, &fault), 1);
  EXPECT_EQ(m.base().size(), 2u);
  ASSERT_TRUE(m.journal_left()) << "a mailing that stopped keeps its journal";
  EXPECT_EQ(m.counts().sent, before.sent + 2);

  EXPECT_EQ(run_in_process(m, nullptr), 0);
  EXPECT_NE(g_stdout.find("Resuming: 2 of the selection's messages already posted"), std::string::npos) << g_stdout;
  EXPECT_EQ(m.posted_to(), (std::map<std::string, int>{{"Ann Lee", 1}, {"Gus Halvorsen", 1}, {"John Smith", 1},
                                                       {"Priya Raman", 1}}));
  m.expect_counts(before);
  EXPECT_FALSE(m.journal_left());
}

TEST(Journal, AJournalThatFailsPartWayIsWithdrawnSoThatNoLaterRunTrustsIt) {
  Mailing m;
  // The journal's first write (the key with the first posting's line) is
  // made; the next, a counter line of that posting, fails.
  const platform::OsFault fault = failing_writes("varo.jnl", 2, ENOSPC);
  // Then the run is cut off where it waits for Priya Raman's record.
  harness::LockHolder holder(m.file("MWORK\\USERS.DAT"), 5 * 1024, 1024);
  ASSERT_TRUE(holder.locked());
  platform::set_pause_function([](unsigned) { throw ProgramEnded{128 + SIGKILL}; });
  EXPECT_EQ(run_in_process(m, &fault, false), 128 + SIGKILL);
  holder.release();
  EXPECT_EQ(m.base().size(), 2u);
  EXPECT_FALSE(m.journal_left()) << m.journal();
  EXPECT_NE(read_file(m.start_dir + "/varo.log").find("varo.jnl could not be written (No space left on device) and was "
                                                      "withdrawn"),
            std::string::npos);
}

TEST(Journal, AJournalOfThisMailingThatCannotBeWrittenOnIsSaidAndTheMailingStartsAfresh) {
  Mailing m;
  const platform::OsFault counter = failing_writes("USERS.SPM", 2, EIO);
  EXPECT_EQ(run_in_process(m, &counter), 1);
  ASSERT_EQ(m.base().size(), 2u);
  // The journal is found (the create of a new one meets it) and read; its
  // open for writing is refused.
  platform::OsFault refused;
  refused.call = platform::OsCall::open;
  refused.path = "varo.jnl";
  refused.from = 3;
  refused.count = 1;
  refused.error = EACCES;
  EXPECT_EQ(run_in_process(m, &refused), 0);
  EXPECT_EQ(g_stdout.find("Resuming"), std::string::npos) << g_stdout;
  EXPECT_NE(read_file(m.start_dir + "/varo.log").find("varo.jnl names this mailing but cannot be written (Permission "
                                                      "denied): it is ignored, and the mailing starts afresh"),
            std::string::npos);
  EXPECT_EQ(m.base().size(), 6u);
}

// ---------------------------------------------------------------- new mailings

TEST(Journal, AFinishedMailingRunTwicePostsTwice) {
  Mailing m;
  const Counts before = m.counts();
  for (int run = 1; run <= 2; ++run) {
    auto result = m.varo();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Resuming"), std::string::npos) << result.output;
    EXPECT_FALSE(m.journal_left());
  }
  EXPECT_EQ(m.base().size(), 8u);
  m.expect_counts(before, 2);
}

TEST(Journal, AMailingCutOffBeforeItsFirstPostingIsANewMailing) {
  Mailing m;
  const Counts before = m.counts();
  {
    // Killed while it waits for the conference's record, before its first
    // header: the journal it made names nothing.
    harness::LockHolder holder(tools::board_file_path(m.bbs(), "MWORK\\MCONF.DAT"),
                               (kConference - 1) * 1024, 1024);
    ASSERT_TRUE(holder.locked());
    harness::Run run(m.args(), m.start_dir);
    ASSERT_TRUE(harness::wait_until([&] { return m.journal_left(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.kill_now();
    EXPECT_EQ(run.wait().status, 128 + SIGKILL);
  }
  ASSERT_TRUE(m.base().empty());
  EXPECT_EQ(m.journal(), "");
  auto again = m.varo();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("Resuming"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("varo.jnl"), std::string::npos) << again.output;
  EXPECT_EQ(m.base().size(), 4u);
  m.expect_counts(before);
  EXPECT_FALSE(m.journal_left());
}

TEST(Journal, AChangedLetterAfterACutOffIsANewMailing) {
  Mailing m;
  m.cut_off_before_the_third();
  // As long as the first: only its bytes tell it apart.
  write_file(m.start_dir + "/msg.txt", "Dear @FIRST@,\r\nthe meeting is on Monday.\r\n");
  auto again = m.varo();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("Resuming"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("varo.jnl was left by an earlier mailing that was cut off (/F=Carla_Mendes /L=20 "
                              "/S=Meeting 0 2 msg.txt, 2 posted): this is a new mailing"),
            std::string::npos)
      << again.output;
  auto messages = m.base();
  ASSERT_EQ(messages.size(), 6u);
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(messages[i].lines.at(1), "the meeting is on Monday.");
  EXPECT_FALSE(m.journal_left());
}

// ---------------------------------------------------------------- journals not trusted

struct Untrusted {
  const char* what;
  std::function<void(Mailing&)> spoil;
  const char* said;
};

TEST(Journal, AJournalThatIsNotWholeIsReportedAndIgnored) {
  const Untrusted cases[] = {
      {"a byte changed in a posting's line",
       [](Mailing& m) {
         std::string j = m.journal();
         std::size_t at = j.find("posted 2 ");
         j[at + 9] = static_cast<char>(j[at + 9] + 1);
         write_file(m.start_dir + "/varo.jnl", j);
       },
       "varo.jnl is damaged (line "},
      {"cut inside its last line",
       [](Mailing& m) {
         std::string j = m.journal();
         write_file(m.start_dir + "/varo.jnl", j.substr(0, j.size() - 4));
       },
       "varo.jnl is damaged (it ends inside line "},
      {"its key cut short",
       [](Mailing& m) {
         std::string j = m.journal();
         write_file(m.start_dir + "/varo.jnl", j.substr(0, j.find("argument ")));
       },
       "varo.jnl is damaged (its key is not whole)"},
      {"not a journal at all",
       [](Mailing& m) { write_file(m.start_dir + "/varo.jnl", std::string("\x00\xff\x01garbage\n", 11)); },
       "varo.jnl is damaged (line 1 does not read back as written)"},
      {"a directory at its name",
       [](Mailing& m) {
         std::filesystem::remove(m.start_dir + "/varo.jnl");
         std::filesystem::create_directory(m.start_dir + "/varo.jnl");
       },
       "no journal kept: "},
      {"a symlink to the journal moved elsewhere",
       [](Mailing& m) {
         std::filesystem::rename(m.start_dir + "/varo.jnl", m.dir / "moved.jnl");
         std::filesystem::create_symlink(m.dir / "moved.jnl", m.start_dir + "/varo.jnl");
       },
       "varo.jnl cannot be read (a symlink, which is not followed)"},
  };
  for (const Untrusted& c : cases) {
    SCOPED_TRACE(c.what);
    Mailing m;
    m.cut_off_before_the_third();
    const std::string cut_off = m.journal();
    c.spoil(m);
    auto again = m.varo();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(c.said), std::string::npos) << again.output;
    if (testing_support::exists(m.dir / "moved.jnl")) {
      EXPECT_EQ(read_file(m.dir / "moved.jnl"), cut_off) << "nothing goes through the link";
    }
    EXPECT_EQ(again.output.find("Resuming"), std::string::npos) << again.output;
    EXPECT_NE(read_file(m.start_dir + "/varo.log").find(std::string("Warning : ")), std::string::npos);
    // Never trusted: every recipient is posted to again.
    EXPECT_EQ(m.base().size(), 6u);
  }
}

TEST(Journal, AJournalOfAnotherBoardIsReportedAndIgnored) {
  Mailing m;
  // The same mailing cut off on a copy of the board; then VARO.CFG names
  // the first board again.
  std::filesystem::copy(m.bbs(), m.dir / "other", std::filesystem::copy_options::recursive);
  tools::SampleConfig config;
  config.tribbs_path = m.dir / "other";
  tools::write_sample_config(m.start_dir, config);
  m.cut_off_before_the_third(m.dir / "other");
  ASSERT_TRUE(m.base().empty());
  config.tribbs_path = m.bbs();
  tools::write_sample_config(m.start_dir, config);

  auto again = m.varo();
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("varo.jnl is from another board (" + (m.dir / "other") + ")"), std::string::npos)
      << again.output;
  EXPECT_EQ(m.base().size(), 4u);
  EXPECT_FALSE(m.journal_left());
}

TEST(Journal, ARecipientIsSkippedOnlyWhereTheBaseHoldsTheWholePosting) {
  // Ann Lee's text, the last one, is not whole: cut short, or its end byte
  // gone.
  const std::pair<const char*, std::function<void(const std::string&)>> spoils[] = {
      {"cut short", [](const std::string& txt) { std::filesystem::resize_file(txt, std::filesystem::file_size(txt) - 3); }},
      {"its end byte overwritten",
       [](const std::string& txt) {
         std::string bytes = read_file(txt);
         bytes.back() = 'x';
         write_file(txt, bytes);
       }},
  };
  for (const auto& [what, spoil] : spoils) {
    SCOPED_TRACE(what);
    Mailing m;
    m.cut_off_before_the_third();
    spoil(m.file("MWORK\\M0002.TXT"));
    auto again = m.varo();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("Resuming: 2 of"), std::string::npos) << again.output;
    EXPECT_EQ(m.posted_to(), (std::map<std::string, int>{{"Ann Lee", 2}, {"Gus Halvorsen", 1}, {"John Smith", 1},
                                                         {"Priya Raman", 1}}));
  }
}

// A counter the cut-off run left undone is raised before the mailing goes
// on, and the next posting's placeholders see the system record as that
// raise read and raised it.
TEST(Journal, TheNextPostingSeesTheSystemCountTheResumeRaised) {
  Mailing m;
  write_file(m.start_dir + "/msg.txt", "today @MESSAGESTODAY@\r\n");
  const Counts before = m.counts();
  // Ann Lee's messages waiting cannot be written: her posting's system
  // count is left to the next run.
  const platform::OsFault fault = failing_writes("USERS.SPM", 2, EIO);
  EXPECT_EQ(run_in_process(m, &fault), 1);
  EXPECT_EQ(run_in_process(m, nullptr), 0);
  std::map<std::string, std::string> first_lines;
  for (const tools::PostedMessage& message : m.base())
    first_lines[message.to] = message.lines.empty() ? std::string() : message.lines[0];
  auto today = [&](int raised) { return "today " + std::to_string(before.today + raised); };
  EXPECT_EQ(first_lines, (std::map<std::string, std::string>{{"John Smith", today(0)},
                                                              {"Ann Lee", today(1)},
                                                              {"Priya Raman", today(2)},
                                                              {"Gus Halvorsen", today(3)}}));
}

}  // namespace
