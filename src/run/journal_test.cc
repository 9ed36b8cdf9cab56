// The journal's file read back: a journal written line by line reads as
// it was written, names with blanks and control bytes included, and lines
// whose checks are sound but which do not fit together make it damaged.
// (Whole runs that resume are in tests/journal_test.cc.)
#include "run/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace {

run::JournalKey key() {
  run::JournalKey k;
  k.board = "/srv/bbs";
  k.conference = 3;
  k.letter = "0123456789abcdef/60";
  k.arguments = {"/F=Carla_Mendes", "/B=names.txt", "/S=100% sure #1", "0", "3", "msg.txt"};
  return k;
}

TEST(JournalFile, ReadsBackAsWritten) {
  testing_support::TempDir dir;
  const std::string path = dir / "varo.jnl";
  {
    run::Journal journal;
    run::JournalStart start = journal.open(path, key());
    EXPECT_TRUE(start.warnings.empty());
    EXPECT_FALSE(start.resumed);
    journal.posted(journal.next_ordinal(), 41, "Ann Lee");
    journal.raised(1, posting::Counter::sender_posted);
    journal.raised(1, posting::Counter::system_today);
    journal.posted(journal.next_ordinal(), 42, "O'Neil %20 #2\x1b");
  }
  run::JournalFile read = run::read_journal(path);
  ASSERT_EQ(read.state, run::JournalFile::State::sound) << read.problem;
  EXPECT_EQ(read.key, key());
  ASSERT_EQ(read.postings.size(), 2u);
  EXPECT_EQ(read.postings[0].number, 41);
  EXPECT_TRUE(read.postings[0].sender);
  EXPECT_FALSE(read.postings[0].waiting);
  EXPECT_TRUE(read.postings[0].system);
  EXPECT_EQ(read.postings[1].recipient, "O'Neil %20 #2\x1b");
  EXPECT_EQ(read.postings[1].ordinal, 2);

  // The same key again resumes, and its ordinals go on.
  run::Journal again;
  run::JournalStart start = again.open(path, key());
  EXPECT_TRUE(start.resumed);
  EXPECT_EQ(start.already_posted, 2);
  EXPECT_EQ(again.next_ordinal(), 3);
}

TEST(JournalFile, SoundLinesThatDoNotFitTogetherAreDamage) {
  const std::pair<const char*, std::function<void(run::Journal&)>> cases[] = {
      {"names a posting out of order", [](run::Journal& j) {
         j.posted(2, 10, "A");
         j.posted(1, 11, "B");
       }},
      {"raises a counter of no posting, or one twice", [](run::Journal& j) { j.raised(7, posting::Counter::recipient_waiting); }},
      {"raises a counter of no posting, or one twice", [](run::Journal& j) {
         j.posted(1, 10, "A");
         j.raised(1, posting::Counter::sender_posted);
         j.raised(1, posting::Counter::sender_posted);
       }},
  };
  for (const auto& [problem, write] : cases) {
    SCOPED_TRACE(problem);
    testing_support::TempDir dir;
    const std::string path = dir / "varo.jnl";
    {
      run::Journal journal;
      (void)journal.open(path, key());
      write(journal);
    }
    run::JournalFile read = run::read_journal(path);
    EXPECT_EQ(read.state, run::JournalFile::State::damaged);
    EXPECT_NE(read.problem.find(problem), std::string::npos) << read.problem;
    // Never resumed: set aside, and a new journal written.
    run::Journal next;
    run::JournalStart start = next.open(path, key());
    EXPECT_FALSE(start.resumed);
    ASSERT_EQ(start.warnings.size(), 1u);
    EXPECT_NE(start.warnings[0].find("is damaged"), std::string::npos);
    EXPECT_TRUE(run::read_journal(path).postings.empty());
  }
}

}  // namespace
