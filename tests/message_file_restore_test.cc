// The user's message file through a run: posted as a DOS text file, put
// back byte for byte at the end, on every stop, and by the run after one
// that was killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "bbsdata/texts.h"
#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;
using testing_support::exists;

const std::string kSignature = "By VARO v2.00b3 ";

std::string big_text() {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " " + std::string(30, 'x') + "\r\n";
  return text;
}

TEST(MessageFileRestore, EveryKindOfFileIsPutBackByteForByteAfterARun) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> first_lines;  // what the posting stores first
  } cases[] = {
      {"DOS text", "Hello @FIRST@\r\nBye\r\n", {"Hello John", "Bye", kSignature}},
      {"LF only", "one @FIRST@\ntwo\n", {"one John", "two", kSignature}},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e @FIRST@\n", {"Gr\x81\xE1" "e John", kSignature}},
      // The text ends at the Ctrl-Z; the signature still follows it.
      {"bytes after Ctrl-Z", std::string("text\r\n\x1Atrailing junk\r\n\0\xFF", 24), {"text", kSignature}},
      {"last line without its end", "a\r\nb", {"a", "b" + kSignature}},
      {"larger than 16384 bytes", big_text(), {"line 0 " + std::string(30, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message(c.file);
    auto result = run.varo("/T=#2", 1);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run.message(), c.file);
    EXPECT_TRUE(run.temporaries_gone());
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_GE(posted[0].lines.size(), c.first_lines.size());
    for (std::size_t i = 0; i < c.first_lines.size(); ++i) EXPECT_EQ(posted[0].lines[i], c.first_lines[i]);
    EXPECT_EQ(posted[0].text.find("trailing junk"), std::string::npos);
  }
}

void make_unopenable(const BoardRun& run, const std::string& bbs_name) {
  std::filesystem::remove(run.board_path(bbs_name));
  std::filesystem::create_directory(run.board_path(bbs_name));  // no file can be opened there
}

TEST(MessageFileRestore, EveryStopAfterThePreparationPutsTheTextBack) {
  struct Case {
    const char* name;
    std::string to;
    int conference;
    int status;
    std::string says;
    void (*spoil)(BoardRun&);
  } cases[] = {
      {"invalid conference", "/T=ALL", 9, 255, "Invalid conference number!", nullptr},
      {"conference 0", "/T=ALL", 0, 255, "Invalid conference number!", nullptr},
      {"bad /T=#", "/T=#13", 1, 255, "Error in /TO=#xxx parameter !", nullptr},
      {"node without a who's-on record", "/T=@USER", 1, 255, "NODE_NUMBER",
       [](BoardRun& r) {
         r.config.node_number = "9";
         r.write_config();
       }},
      {"BBS file that cannot be opened", "/T=ALL", 1, 1, "Unable to open:",
       [](BoardRun& r) { make_unopenable(r, "MWORK\\USERS.SPF"); }},
      {"text file that cannot be opened during the posting", "/T=#2", 1, 1, "Unable to open:",
       [](BoardRun& r) { make_unopenable(r, "MWORK\\M0001.TXT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    const std::string text = "Dear @FIRST@,\nplain LF text\n";
    run.write_message(text);
    if (c.spoil) c.spoil(run);
    // Open retries pause 1 ms here instead of a second.
    auto result = run.varo(c.to, c.conference, "", "/F=Carla_Mendes", "0", VARO_FASTPAUSE_BINARY);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(run.message(), text);
    EXPECT_TRUE(run.temporaries_gone());
    EXPECT_TRUE(run.board_bytes("MWORK\\M0001.HDR").empty());
  }
}

TEST(MessageFileRestore, MissingMessageFileIsRefusedAndNothingIsCreated) {
  BoardRun run;
  auto result = run.varo("/T=ALL", 1);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("ERROR   : "), std::string::npos);
  EXPECT_NE(result.output.find("Unable to open: " + bbs::upper_ascii(run.path("msg.txt"))), std::string::npos)
      << result.output;
  EXPECT_FALSE(exists(run.path("msg.txt")));
  EXPECT_TRUE(run.temporaries_gone());
  EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.HDR")));
  EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.TXT")));
}

TEST(MessageFileRestore, BackupThatCannotBeWrittenStopsTheRunWithTheFileUntouched) {
  BoardRun run;
  run.write_message("hello\r\n");
  std::filesystem::create_directory(run.path("varofile.tmp"));  // no file can be written there
  auto result = run.varo("/T=ALL", 1);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("Unable to copy"), std::string::npos) << result.output;
  EXPECT_EQ(run.message(), "hello\r\n");
  EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.HDR")));
}

bool wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(MessageFileRestore, TheRunAfterAKilledRunPutsTheTextBackAndSaysSo) {
  // A record locked by another process holds the run where the test wants
  // it: the level scan on user record 5, after the postings to users 2 and
  // 3; the second case inside the posting to user 3, at the recipient's
  // record of USERS.SPM (user 3, conference 1 of 6 is record 13), with the
  // message file expanded and the signed text in varo1.$$$.
  struct Case {
    const char* name;
    std::string to;
    const char* locked_file;
    off_t start;
    std::size_t headers;
    bool inside_posting;
  } cases[] = {
      {"between postings", "/L=20", "MWORK\\USERS.DAT", 4 * 1024, 2, false},
      {"inside a posting", "/T=#3", "MWORK\\USERS.SPM", 12 * 13, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    const std::string text = "Dear @FIRST@,\nwelcome.\n";
    run.write_message(text);
    run_fixture::Background killed;
    {
      run_fixture::HeldLock lock(run.board_path(c.locked_file), c.start, c.inside_posting ? 13 : 1024);
      ASSERT_TRUE(lock.locked());
      run_fixture::start_background(killed,
                                    {VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", c.to, "/S=Hi", "0", "1", "msg.txt"},
                                    run.dir.path(), run.path("killed.out"));
      ASSERT_TRUE(wait_for([&] {
        return run.board_bytes("MWORK\\M0001.HDR").size() == c.headers * 1024 &&
               exists(run.path("varo1.$$$")) == c.inside_posting;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(killed.kill_and_wait(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_NE(run.message(), text);  // the run had changed it
    EXPECT_TRUE(exists(run.path("varofile.tmp")));

    auto next = run.varo("/T=ALL", 1);
    ASSERT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("Restored " + run.path("msg.txt") + " left changed by an interrupted run"),
              std::string::npos)
        << next.output;
    EXPECT_NE(run.log().find("left changed by an interrupted run"), std::string::npos);
    EXPECT_EQ(run.message(), text);
    EXPECT_TRUE(run.temporaries_gone());
    // The next run posted the user's text, signed once, not the signed text.
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), c.headers + 1);
    EXPECT_EQ(posted.back().to, "ALL");
    EXPECT_EQ(posted.back().lines, (std::vector<std::string>{"Dear ,", "welcome.", kSignature}));

    // And a run after that has nothing to put back.
    auto third = run.varo("/T=ALL", 1);
    ASSERT_EQ(third.status, 0);
    EXPECT_EQ(third.output.find("Restored"), std::string::npos);
    EXPECT_EQ(run.message(), text);
  }
}

}  // namespace
