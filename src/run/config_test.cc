// VARO.CFG as read in the test process: the values each accepted file
// leaves in the settings, and the cutting helper behind keys and values.
// The refused files (and their exact messages) are run through the binary
// in entry_test.cc.
#include "run/config.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "bbsdata/texts.h"
#include "platform/host_path.h"
#include "program_fixture.h"

namespace {

using testing_support::write_file;

// Ends each line with CR LF, the last one too, so a file has the line ends a DOS editor would
// write.
std::string dos_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

using Slots = std::array<std::int16_t, message::kNoSignatureSlots>;

// One accepted VARO.CFG and what reading it must leave behind. List slots a row does not name are
// zero by aggregate initialization, so the comparison of the whole array also shows that nothing
// was written past the last item.
struct AcceptedCase {
  const char* name;
  std::vector<std::string> lines;
  // The setting as stored: upper-cased text, not yet turned into a host path. The directory need
  // not exist for the file to be accepted.
  std::string bbs_path;
  std::string node_number;
  bool direct_video;
  Slots no_signature;
  // Counts the items ended by a comma, not the items: "10,5" gives 1, ten items give 9, and eleven
  // give 10 because the tenth then has its comma. It is also the slot where a further list goes
  // on: after "1,2" it is 1, so "8,9" puts 8 over the 2 and 9 in slot 2, leaving 1, 8, 9 and a
  // count of 2.
  int no_signature_count;
};

class ReadConfig : public program_fixture::ProgramTest {};

TEST_F(ReadConfig, AcceptedFilesFillTheSettings) {
  // A read takes at most 79 characters. "[TRIBBS_PATH=" is 13, so with 65 letters and the closing
  // bracket the line is exactly 79 and stays whole. Behind 79 x's, "[NODE_NUMBER=7]" becomes the
  // next read and replaces the earlier 1. A value with no closing bracket runs to the end of its
  // line, as in "[NODE_NUMBER=12".
  const AcceptedCase cases[] = {
      {"lower-case lines are upper-cased, values too",
       {"[family=2.00]", "[tribbs_path=c:\\tribbs]", "[node_number=2]", "[video_mode=bios]", "[log_mode=off]",
        "[dont_add_reg=10,5]"},
       "C:\\TRIBBS", "2", false, {10, 5}, 1},
      {"DIRECT then BIOS keeps direct video; the last TRIBBS_PATH wins",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\OLD]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]",
        "[VIDEO_MODE=DIRECT]", "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"},
       "C:\\BBS", "1", true, {}, 0},
      {"list with blanks, text around the brackets, unknown statements and comments",
       {"; a comment line", "x [FAMILY=2.00] y", "[TRIBBS_PATH=C:\\BBS]", "[COLOUR=RED]", "[NODE_NUMBER=12",
        "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]", "[DONT_ADD_REG=3, 7,12]"},
       "C:\\BBS", "12", false, {3, 7, 12}, 2},
      {"ten items: the tenth, ended by no comma, fills the last slot",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]",
        "[DONT_ADD_REG=1,2,3,4,5,6,7,8,9,10]"},
       "C:\\BBS", "1", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9},
      {"a NODE_NUMBER of 3 characters and a list item of 5 are the largest that fit",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=123]", "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]",
        "[DONT_ADD_REG=12345,7]"},
       "C:\\BBS", "123", false, {12345, 7}, 1},
      {"eleven items: the first ten are kept",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]",
        "[DONT_ADD_REG=1,2,3,4,5,6,7,8,9,10,11]"},
       "C:\\BBS", "1", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
      {"a second list continues where the first stopped, replacing its last item",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]",
        "[DONT_ADD_REG=1,2]", "[DONT_ADD_REG=8,9]"},
       "C:\\BBS", "1", false, {1, 8, 9}, 2},
      {"a line over 79 characters arrives in pieces, each a line of its own",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]", std::string(79, 'x') + "[NODE_NUMBER=7]",
        "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"},
       "C:\\BBS", "7", false, {}, 0},
      {"a TRIBBS_PATH line that fills a read exactly is whole",
       {"[FAMILY=2.00]", "[TRIBBS_PATH=" + std::string(65, 'p') + "]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]",
        "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"},
       std::string(65, 'P'), "1", false, {}, 0},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings build on what is already there: a list continues at the stored count and direct
    // video survives a later BIOS. A shared context would carry one row's values into the next.
    run::Program fresh;  // each file read by a run of its own
    run::RunContext& run = fresh.context;
    run.setup.values.start_dir = dir.path();
    write_file(dir / "VARO.CFG", dos_lines(c.lines));
    program_fixture::end_if_stopped(run, run::read_config(run));
    EXPECT_EQ(run.setup.settings.bbs_path, c.bbs_path);
    EXPECT_EQ(run.setup.settings.node_number_text, c.node_number);
    EXPECT_EQ(run.setup.settings.direct_video, c.direct_video);
    // No field in the row for this one, since every row says LOG_MODE=OFF.
    EXPECT_FALSE(run.log.enabled);
    EXPECT_EQ(run.setup.settings.no_signature_confs, c.no_signature);
    EXPECT_EQ(run.setup.settings.no_signature_count, c.no_signature_count);
    EXPECT_EQ(take_output(), "");
  }
  // One check after the loop covers all rows, because they share the directory. The reads were
  // allowed to write a log, so it is the setting alone that keeps the file away.
  EXPECT_FALSE(std::filesystem::exists(dir / "varo.log")) << "LOG_MODE OFF touches no log";
}

TEST_F(ReadConfig, DriveStatementsMapDosDrivesAndAreNoneOfTheSix) {
  testing_support::make_directory(dir / "dosc/TriBBS");
  write_file(dir / "VARO.CFG", dos_lines({"[FAMILY=2.00]", "[DRIVE_C=" + dir.path() + "/dosc]",
                                          "[TRIBBS_PATH=C:\\TRIBBS]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]",
                                          "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  EXPECT_EQ(ctx.setup.settings.bbs_path, "C:\\TRIBBS");
  // The setting keeps its DOS form; the drive is applied only here. C: leads to dosc, and TRIBBS
  // then finds TriBBS whatever its case.
  EXPECT_EQ(platform::resolve_path(ctx.setup.settings.bbs_path), dir / "dosc/TriBBS");
}

// The paths are read in upper case with their lines, and resolved in
// their spelling as written first: beside a case variant that is spelled
// exactly as the upper-cased value, the one the file names is the board
// (directly, relative to the start directory, and below a drive).
TEST_F(ReadConfig, PathsResolveToTheDirectoryAsWrittenBeforeACaseVariant) {
  // The drive is a whole statement, or empty for none. Its closing bracket sits inside the path
  // piece because / binds before +.
  struct Case {
    std::string drive, tribbs, expected;
  } cases[] = {
      {"", dir / "Boards/TriBBS", dir / "Boards/TriBBS"},
      {"", "Boards/TriBBS", dir / "Boards/TriBBS"},
      {"[DRIVE_C=" + dir / "Boards]", "C:\\TriBBS", dir / "Boards/TriBBS"},
  };
  testing_support::make_directory(dir / "Boards/TriBBS");
  // This and the next directory are the decoys: BOARDS/TRIBBS matches the upper-cased relative
  // path exactly, and Boards/TRIBBS matches the upper-cased name below the mapped drive. They are
  // separate directories only on a case-sensitive file system.
  testing_support::make_directory(dir / "BOARDS/TRIBBS");
  testing_support::make_directory(dir / "Boards/TRIBBS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tribbs);
    // Drive mappings live in the process and not in the run's context, so they are cleared to let
    // each row depend on its own file alone.
    platform::forget_run_host_state();
    std::vector<std::string> lines = {"[FAMILY=2.00]", "[TRIBBS_PATH=" + c.tribbs + "]", "[NODE_NUMBER=1]",
                                      "[VIDEO_MODE=BIOS]", "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"};
    // Goes in behind TRIBBS_PATH, so the path is read before the drive it uses. That order works
    // because the path is resolved only after the whole file is read.
    if (!c.drive.empty()) lines.insert(lines.begin() + 2, c.drive);
    write_file(dir / "VARO.CFG", dos_lines(lines));
    program_fixture::end_if_stopped(ctx, run::read_config(ctx));
    EXPECT_EQ(ctx.setup.settings.bbs_path, bbsdata::upper_ascii(c.tribbs));
    EXPECT_EQ(platform::resolve_path(run::board_directory(ctx)), c.expected);
  }
}

TEST_F(ReadConfig, DriveLettersAToZAreMappedAndOtherKeysAreNot) {
  for (const char* name : {"dosa", "dosz", "wrong"}) testing_support::make_directory(dir / name);
  // The refused keys sit at the edges of the rule: two letters, none, a digit, and '[', the
  // character right after 'Z' in ASCII. DRIVE_ZZ follows drive_z, so a key taken by its first
  // letter alone could show up as Z leading to the wrong directory.
  write_file(dir / "VARO.CFG",
             dos_lines({"[FAMILY=2.00]", "[DRIVE_A=" + dir / "dosa]", "[drive_z=" + dir / "dosz]",
                        "[DRIVE_ZZ=" + dir / "wrong]", "[DRIVE_=" + dir / "wrong]", "[DRIVE_1=" + dir / "wrong]",
                        "[DRIVE_[=" + dir / "wrong]", "[TRIBBS_PATH=C:\\BBS]", "[NODE_NUMBER=1]", "[VIDEO_MODE=BIOS]",
                        "[LOG_MODE=OFF]", "[DONT_ADD_REG=]"}));
  program_fixture::end_if_stopped(ctx, run::read_config(ctx));
  // The value is upper-cased with the line; the mapped directory is found in any case.
  EXPECT_EQ(platform::resolve_path("A:\\X.TXT"), dir / "dosa/X.TXT");
  EXPECT_EQ(platform::resolve_path("Z:\\X.TXT"), dir / "dosz/X.TXT");
  EXPECT_EQ(platform::resolve_path("B:\\X.TXT"), "/X.TXT") << "no mapping: the host root";
}

// The closing character is looked for after the opening one, which lets both be '@'. With no
// closing character the text runs to the end, and a result is cut at 71 characters.
TEST(ExtractBetween, GivesTheTextBetweenAndTheCountBefore) {
  struct Case {
    std::string text;
    char open, close;
    std::string result;
    // Characters before the opening one, or the whole length when there is none: '=' in
    // "[FAMILY=2.00]" gives 7, and "no bracket" gives 10.
    std::size_t count;
  } cases[] = {
      {"[FAMILY=2.00]", '[', '=', "FAMILY", 0},
      {"[FAMILY=2.00]", '=', ']', "2.00", 7},
      {"ab[KEY", '[', '=', "KEY", 2},
      {"no bracket", '[', '=', "", 10},
      {"", '[', '=', "", 0},
      {"Dear @FIRST@,", '@', '@', "FIRST", 5},
      {"[" + std::string(80, 'k') + "=v]", '[', '=', std::string(71, 'k'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value no case expects, so a call that left the count unset would fail, also where the
    // result is empty.
    std::size_t count = 999;
    EXPECT_EQ(bbsdata::extract_between(c.text, c.open, c.close, &count), c.result);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
