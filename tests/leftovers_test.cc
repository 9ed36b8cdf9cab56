// What an interrupted run left in the start directory: the DOS program's
// varofile.tmp, varo1.$$$ and varofile.pre beside a signed or expanded
// letter, and an earlier build's owner record varofile.nam. The user's text
// is put back only where it is proven; otherwise nothing is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "run_fixture.h"
#include "run_harness.h"

namespace {

using run_fixture::BoardRun;
using testing_support::exists;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// Ends in a space that is part of the line. The posted lines are compared byte for byte, so
// trimming it here would make each comparison with kPosted fail.
const std::string kSignature = "By VARO v2.00b3 ";
const std::string kSigned = kSignature + "\r\n";  // as the DOS program appended it
const std::string kText = "Dear @FIRST@,\r\nwelcome.\r\n";
// kText with @FIRST@ replaced for the recipient that /T=#2 selects. It carries no signature line,
// so a case that needs a signed letter adds kSigned itself.
const std::string kExpanded = "Dear John,\r\nwelcome.\r\n";
// The lines expected in the message base, without their CR LF. A letter signed twice would give a
// fourth element and fail the comparison.
const std::vector<std::string> kPosted{"Dear John,", "welcome.", kSignature};

// What tells a file written in place from one replaced by a new file of the same name: a
// replacement gets another inode number, and its mode and link count need not match. The defaulted
// comparison covers the four fields.
struct Inode {
  dev_t device;
  ino_t inode;
  mode_t mode;
  nlink_t links;
  bool operator==(const Inode&) const = default;
};
// Uses lstat, so a symlink standing at the path is described itself and not its target. A failed
// call is recorded as a test failure but does not stop the test; the fields are then zero.
Inode inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino, st.st_mode, st.st_nlink};
}

// Every file of the start directory and the board, but the log.
std::map<std::string, std::string> everything(const BoardRun& run) {
  // The log has to go because runs write their messages to it, so snapshots taken before and after
  // a run would differ even when no letter or leftover was touched.
  auto files = testing_support::snapshot(run.dir.path());
  files.erase("varo.log");
  return files;
}

// Each case builds the directory as one kind of interruption leaves it, then runs twice. The first
// run must put the text back, clear the leftovers and post; the second must find nothing to repair
// and leave the letter as it is.
TEST(DosLeftovers, TheUsersTextIsPutBackInPlaceAndPostedSignedOnce) {
  struct Case {
    const char* state;
    std::string letter;
    // File name in the start directory to its bytes. A varofile.pre cut short, such as "Dear Jo",
    // must not prevent the repair, since the backup and the letter prove the text without it.
    std::map<std::string, std::string> leftovers;
    const char* said;  // on standard output and in the log
  } cases[] = {
      {"stopped after the preparation", kText + kSigned, {{"varofile.tmp", kText}}, "Restored "},
      {"killed during a posting", kExpanded + kSigned, {{"varofile.tmp", kText}, {"varo1.$$$", kText + kSigned}},
       "Restored "},
      {"killed in the template pass", kText + kSigned, {{"varofile.tmp", kText}, {"varofile.pre", "Dear Jo"}},
       "Restored "},
      {"killed during a posting in a conference without signature", kExpanded,
       {{"varofile.tmp", kText}, {"varo1.$$$", kText}}, "Restored "},
      // A conference without signature: the backup is a mere copy.
      {"stopped in a conference without signature", kText, {{"varofile.tmp", kText}, {"varofile.pre", "Dear"}},
       " holds the text an interrupted run left copies of; removed varofile.tmp, varofile.pre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    BoardRun run;
    write_file(run.path("msg.txt"), c.letter);
    // An explicit mode, so that a letter created anew with default permissions would show up in
    // the inode comparison below.
    chmod(run.path("msg.txt").c_str(), 0640);
    // A second name for the same inode. If the run wrote a new file and renamed it over msg.txt,
    // also.txt would keep the old bytes and the link count would fall from 2 to 1.
    fs::create_hard_link(run.path("msg.txt"), run.path("also.txt"));
    for (const auto& [name, bytes] : c.leftovers) write_file(run.path(name), bytes);
    // Taken after the chmod and the hard link, so it records mode 0640 and two links.
    const Inode before = inode_of(run.path("msg.txt"));

    auto result = run.varo("/T=#2");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    EXPECT_NE(run.log().find(c.said), std::string::npos) << run.log();
    // Read after the posting, so this covers both steps: the repair removed the signature or
    // expansion, and the posting that followed left neither in the user's file.
    EXPECT_EQ(run.message(), kText);
    EXPECT_EQ(read_file(run.path("also.txt")), kText) << "written in place, through every link";
    EXPECT_TRUE(inode_of(run.path("msg.txt")) == before) << "the same file, mode and links";
    EXPECT_TRUE(run.temporaries_gone());
    auto posted = run.messages(1);
    // Fatal, because the next line indexes posted[0].
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].lines, kPosted);

    auto again = run.varo("/T=#2");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("interrupted run"), std::string::npos) << again.output;
    EXPECT_EQ(run.message(), kText);
  }
}

// The counterpart of the test above: in each case the files do not establish which text is the
// user's or where it belongs. The run must end with status 255, name the leftovers, and change
// nothing but its log.
TEST(DosLeftovers, WhatProvesNothingStopsTheRunWithEveryFileAsItWas) {
  struct Case {
    const char* what;
    // Builds the case in a fresh directory. It is a function and not a table of bytes because some
    // cases leave out msg.txt, write MSG.TXT instead, or make msg.txt a symlink.
    std::function<void(BoardRun&)> make;
    // Compared as one string directly before " left by an interrupted run", so the order and the
    // ", " between names matter; varofile.nam comes first where it is present.
    std::string names;  // named in the refusal
  } cases[] = {
      {"a backup that matches nothing",
       [](BoardRun& r) {
         // The letter would have to be the backup itself or the backup plus a signature line.
         // "half a co" plus the signature is not this letter, so the backup may be a copy cut
         // short.
         r.write_message(kText + kSigned);
         write_file(r.path("varofile.tmp"), "half a co");
       },
       "varofile.tmp"},
      {"a held text without a backup",
       [](BoardRun& r) {
         // The held text looks like kText with a signature, but without varofile.tmp there is
         // nothing to confirm where the user's text ends.
         r.write_message(kExpanded + kSigned);
         write_file(r.path("varo1.$$$"), kText + kSigned);
       },
       "varo1.$$$"},
      {"an expanded copy without a backup",
       [](BoardRun& r) {
         // Refused although the letter is the user's plain text already: the run cannot know that
         // from an expanded copy alone.
         r.write_message(kText);
         write_file(r.path("varofile.pre"), "Dear John,\r\n");
       },
       "varofile.pre"},
      {"a held text that is another letter",
       [](BoardRun& r) {
         // The letter equals backup plus signature, which is enough when varofile.tmp stands
         // alone. Here the held text contradicts it, so one matching pair must not outvote a third
         // file.
         r.write_message(kText + kSigned);
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), "Another letter.\r\n" + kSigned);
       },
       "varofile.tmp, varo1.$$$"},
      {"no letter beside the backup",
       [](BoardRun& r) { write_file(r.path("varofile.tmp"), kText); },
       "varofile.tmp"},
      {"no letter beside a held text that is another letter",
       [](BoardRun& r) {
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), "Another letter.\r\n" + kSigned);
       },
       "varofile.tmp, varo1.$$$"},
      // A posting's letter is varo1.$$$ expanded; any other text is a new
      // letter, maybe its only copy.
      {"a new letter beside a held text",
       [](BoardRun& r) {
         r.write_message("A new letter, written since.\r\n");
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), kText + kSigned);
       },
       "varofile.tmp, varo1.$$$"},
      {"a new letter beside a held text without signature",
       [](BoardRun& r) {
         r.write_message("A new letter, written since.\r\n");
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), kText);
       },
       "varofile.tmp, varo1.$$$"},
      // The letter renamed to varo1.$$$, the expanded copy not in its place
      // yet, or the expanded letter deleted and varo1.$$$ not renamed back
      // yet: nothing shows that the letter this run names is that one (a
      // run naming a new letter would post the other's text under its name).
      {"no letter, the held text proven, the expanded copy beside it",
       [](BoardRun& r) {
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), kText + kSigned);
         write_file(r.path("varofile.pre"), kExpanded + kSigned);
       },
       "varofile.tmp, varo1.$$$, varofile.pre"},
      {"no letter, the held text proven",
       [](BoardRun& r) {
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), kText + kSigned);
       },
       "varofile.tmp, varo1.$$$"},
      // The letter renamed to varo1.$$$; MSG.TXT is another file.
      {"a case variant of the letter beside a held text",
       [](BoardRun& r) {
         write_file(r.path("MSG.TXT"), "An older letter.\r\n");
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varo1.$$$"), kText + kSigned);
       },
       "varofile.tmp, varo1.$$$"},
      {"a new letter that an owner record names",
       [](BoardRun& r) {
         // The record names exactly the letter of this run, yet the letter is neither the backup
         // nor the backup signed. Writing the backup over it would destroy the new text, so a
         // matching name is not sufficient proof.
         r.write_message("A new letter, written since.\r\n");
         write_file(r.path("varofile.tmp"), kText);
         write_file(r.path("varofile.nam"), r.path("msg.txt"));
       },
       "varofile.nam, varofile.tmp"},
      {"a letter that is a symlink to a file elsewhere",
       [](BoardRun& r) {
         // The target's bytes are the backup plus the signature, which would be repaired in a
         // regular file. Only the symlink makes the difference, and the target lies under the
         // directory being compared, so a write through the link would be noticed.
         write_file(r.path("bbs/elsewhere.txt"), kText + kSigned);
         fs::create_symlink(r.path("bbs/elsewhere.txt"), r.path("msg.txt"));
         write_file(r.path("varofile.tmp"), kText);
       },
       "varofile.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    c.make(run);
    // Taken once the case is built and before the run, so the comparison at the end covers the
    // leftovers, the letter and the board together.
    const auto before = everything(run);
    auto result = run.varo("/T=#2");
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find(c.names + " left by an interrupted run"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("keep the right text as"), std::string::npos) << result.output;
    EXPECT_EQ(everything(run), before) << "nothing removed, the letter untouched, nothing posted";
  }
}

// The first run proves the text but cannot write it, and must leave letter, backup and held text
// intact. Those files are then the proof by which a second run, without the limit, completes the
// repair.
TEST(DosLeftovers, AFailedWriteKeepsTheBackupAndTheNextRunPutsTheTextBack) {
  // The user's text is longer than the expanded letter, and longer than the
  // file size limit lets it be written.
  const std::string text = "Dear @FIRST@,\r\n" + std::string(3000, 'x') + "\r\n";
  // This is varo1.$$$ expanded, signature included, so the leftovers prove the text and the run
  // gets as far as writing it.
  const std::string expanded = "Dear John,\r\n" + std::string(3000, 'x') + "\r\n" + kSigned;
  BoardRun run;
  run.write_message(expanded);
  write_file(run.path("varofile.tmp"), text);
  write_file(run.path("varo1.$$$"), text + kSigned);
  // Started through the harness to set the limit for this one process. The text is 15 + 3000 + 2 =
  // 3017 bytes, well past 1024, so the write has to fail.
  harness::Run limited({VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path(),
                       {.file_size_limit = 1024});
  auto result = limited.wait();
  EXPECT_EQ(result.status, 255) << result.output;
  EXPECT_NE(result.output.find("Unable to write " + run.path("msg.txt") + " (File too large): varofile.tmp still"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(run.message(), expanded) << "the letter as it was, not part written";
  EXPECT_EQ(read_file(run.path("varofile.tmp")), text);
  EXPECT_EQ(read_file(run.path("varo1.$$$")), text + kSigned);
  // The failed repair must end the run before it posts; otherwise the expanded letter would go out
  // as if it were the user's text.
  EXPECT_TRUE(run.messages(1).empty());

  auto again = run.varo("/T=#2");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(run.message(), text);
  EXPECT_TRUE(run.temporaries_gone());
}

// No leftovers here: the letter itself ends in a signature line. The run must recognise it under
// either line ending and add no second one.
TEST(SignatureLine, ALetterSignedAlreadyIsPostedWithItsOneSignatureLine) {
  struct Case {
    const char* what;
    std::string letter;
  } cases[] = {
      {"CR LF", kText + kSigned},
      {"LF alone", "Dear @FIRST@,\nwelcome.\n" + kSignature + "\n"},
      {"before a Ctrl-Z", kText + kSigned + "\x1A" "junk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    run.write_message(c.letter);
    auto result = run.varo("/T=#2");
    ASSERT_EQ(result.status, 0) << result.output;
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    // One expectation serves the three cases: line endings do not reach the stored lines, and the
    // Ctrl-Z ends the letter, so "junk" is not posted.
    EXPECT_EQ(posted[0].lines, kPosted);
    EXPECT_EQ(run.message(), c.letter) << "not written";
  }
}

// With an owner record the path it holds decides where the backup goes. The first block has the
// letter still in place, the second has it missing, which without a record is refused.
TEST(OwnerRecord, TheBackupGoesBackOverThisRunsLetterOnly) {
  const std::string signed_text = kText + kSigned;
  {
    SCOPED_TRACE("the record names the letter");
    BoardRun run;
    run.write_message(signed_text);
    write_file(run.path("varofile.tmp"), kText);
    // The record is the letter's full path with no line end after it.
    write_file(run.path("varofile.nam"), run.path("msg.txt"));
    write_file(run.path("varo1.$$$"), signed_text);
    write_file(run.path("varofile.pre"), "Dear John,\r\n");
    auto result = run.varo("/T=ALL");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Restored " + run.path("msg.txt") + " left changed by an interrupted run"),
              std::string::npos)
        << result.output;
    EXPECT_NE(run.log().find("left changed by an interrupted run"), std::string::npos);
    EXPECT_EQ(run.message(), kText);
    EXPECT_TRUE(run.temporaries_gone());
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    // For ALL there is no first name, so @FIRST@ becomes empty and "Dear @FIRST@," is posted as
    // "Dear ,".
    EXPECT_EQ(posted[0].lines, (std::vector<std::string>{"Dear ,", "welcome.", kSignature})) << "signed once";
    EXPECT_EQ(run.varo("/T=ALL").output.find("Restored"), std::string::npos);
  }
  {
    // The older build had renamed msg.txt away in its template pass; an
    // older letter MSG.TXT stands beside it. The text goes back to msg.txt.
    SCOPED_TRACE("the letter renamed away, a case variant beside it");
    BoardRun run;
    write_file(run.path("MSG.TXT"), "An older letter.\r\n");
    write_file(run.path("varofile.tmp"), kText);
    // The one file that separates this from the refused case of a lone MSG.TXT: it says the
    // missing letter was msg.txt, so the backup can be written there.
    write_file(run.path("varofile.nam"), run.path("msg.txt"));
    write_file(run.path("varo1.$$$"), signed_text);
    auto result = run.varo("/T=#2");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run.message(), kText);
    EXPECT_EQ(read_file(run.path("MSG.TXT")), "An older letter.\r\n");
    EXPECT_TRUE(run.temporaries_gone());
    ASSERT_EQ(run.messages(1).size(), 1u);
    // MSG.TXT would have given "An older letter." as the first line, so this shows which of the
    // two files was posted.
    EXPECT_EQ(run.messages(1)[0].lines[0], "Dear John,") << "the restored letter is posted";
  }
}

// Each record leads to other/msg.txt, directly, through '..' or through a symlink. The run must
// report the record and leave the leftovers, but unlike an unproven backup this does not stop it:
// it posts the letter it was given.
TEST(OwnerRecord, ARecordNamingAFileElsewhereLeavesItAndEveryLeftoverAlone) {
  struct Case {
    const char* what;
    // Relative to the start directory, whereas the record is made absolute from the directory
    // above it. In the last two cases both name the same path, and only resolving the symlink
    // shows that the file lies elsewhere.
    const char* given;   // <File>
    std::string record;  // below the directory that holds the start directory
  } cases[] = {
      {"a file in a sibling directory", "msg.txt", "other/msg.txt"},
      {"the same through '..'", "msg.txt", "start/../other/msg.txt"},
      {"the run's letter, a symlink to it", "link.txt", "start/link.txt"},
      {"the run's letter, through a symlinked directory", "dirlink/msg.txt", "start/dirlink/msg.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    // The start directory is <tmp>/start, with the board at <tmp>/bbs.
    const std::string start = run.path("start"), other = run.path("other");
    fs::create_directory(start);
    fs::create_directory(other);
    // The run takes its configuration from the directory it is started in, so VARO.CFG moves along
    // with it.
    fs::rename(run.path("VARO.CFG"), start + "/VARO.CFG");
    write_file(start + "/msg.txt", kText);
    // Ends in a signature line like a letter an interrupted run had signed, so its look alone must
    // not invite a repair.
    write_file(other + "/msg.txt", "The sibling's own letter.\r\n" + kSigned);
    fs::create_symlink(other + "/msg.txt", start + "/link.txt");
    fs::create_symlink(other, start + "/dirlink");
    // Kept unresolved, '..' and symlinks included, because the message is expected to quote the
    // path as the record has it.
    const std::string named = run.path(c.record);
    write_file(start + "/varofile.nam", named);
    write_file(start + "/varofile.tmp", "The user's text.\r\n");
    write_file(start + "/varo1.$$$", "The user's text.\r\n" + kSigned);
    // No run has taken place in this directory yet, so only the later snapshot needs varo.log
    // removed.
    const auto before = testing_support::snapshot(start);
    const std::string sibling = read_file(other + "/msg.txt");

    auto result = testing_support::run_process({VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", c.given},
                                               start);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string said = "varofile.nam names " + named + ", not this run's letter";
    EXPECT_NE(result.output.find(said), std::string::npos) << result.output;
    EXPECT_NE(read_file(start + "/varo.log").find(said), std::string::npos);
    auto after = testing_support::snapshot(start);
    after.erase("varo.log");
    EXPECT_EQ(after, before) << "every leftover kept";
    EXPECT_EQ(read_file(other + "/msg.txt"), sibling);
    // Guards against the link being replaced by a regular file, which a check of the sibling's
    // bytes would not reveal.
    EXPECT_TRUE(fs::is_symlink(start + "/link.txt"));
    EXPECT_EQ(run.messages(1).size(), 1u) << "the run goes on with its own letter";
  }
}

}  // namespace
