// Program entry and the run driver: the program run as a process for its
// refusals and endings (argument count, configuration, conference number,
// unusable boards, BBS files that cannot be opened, completed runs), and the
// storing of the command-line fields in the test process.
#include "run/entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "bbsdata/texts.h"
#include "no_locks_host.h"
#include "program_fixture.h"
#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

// The expected text is the whole screen, from its leading newline to its last one. Both the
// argument-count tests and the refused To form test compare against it with exact equality, so one
// changed blank in the program's screen fails them.
const std::string kUsageScreen =
    "\nVARO Error !!\n"
    "Version : v2.00b3\n\n"
    "Usage is : VARO  <From> <To> <Subject> <Private> <Conf> <File> [Param1]\n\n"
    "Where <From>    is </F=Fname_Lname>      the Sender's Name\n"
    "      <To>      is </T=Fname_Lname>      the destination Name\n"
    "                or </T=@NEW>             Current New User\n"
    "                or </T=@USER>            Current User\n"
    "                or </T=#xxx>             xxx User's Number\n"
    "                or </T=ALL>              Sent to ALL\n"
    "                or </L=xxx>              the user's sec level to match\n"
    "                or </B=<File>>           Text File with user's name\n"
    "      <Subject> is </S=subject>          the message subject\n"
    "      <Private> is the private flag to set (0/1)\n"
    "      <Conf>    is the conf number where to put message(s)\n"
    "      <File>    is the file's name to send\n"
    "      [Param1]  is OPTIONAL and MUST BE USED when using /T=@USER\n"
    "                   Used in UPLOAD.BAT to pass the file's name uploaded\n\n"
    "NOTE : You've to choose between sending using </T> or </L> or </B> !!\n"
    "       Any other use will stop the program\n";

// Puts the program's path in front, so the returned vector holds one item more than the arguments
// given. Callers that need the count of arguments take size() - 1.
std::vector<std::string> varo_args(std::vector<std::string> args) {
  args.insert(args.begin(), VARO_BINARY);
  return args;
}

// What standard error says before the usage screen of a wrong count.
std::string count_line(std::size_t given) {
  // The count leaves out the program's name: for five arguments the line starts "varo: 5 arguments
  // given". The number is not fitted to a singular form.
  return "varo: " + std::to_string(given) +
         " arguments given; VARO takes 6, or 7 with Param1: <From> <To> <Subject> <Private> <Conf> <File> [Param1]\n";
}

// Checks counts below and above the accepted range, and no arguments at all. The board and its
// configuration are usable, so the count is the one thing that can stop these runs.
TEST(ArgumentCount, FiveOrNineArgumentsGetTheUsageScreenBeforeAnythingElse) {
  BoardRun run;  // a valid VARO.CFG with LOG_MODE ON
  run.write_message("hi\r\n");
  for (auto args : {varo_args({"/F=A", "/T=ALL", "/S=x", "0", "1"}),
                    varo_args({"/F=A", "/T=ALL", "/S=x", "0", "1", "msg.txt", "p1", "p2", "p3"}), varo_args({})}) {
    // varo_args added the program's path, so five given arguments make a vector of six; taking one
    // off gives the number that the program reports.
    SCOPED_TRACE(args.size() - 1);
    auto result = run_process(args, run.dir.path());
    EXPECT_EQ(result.status, 255);
    // Exact equality shows that the count line comes before the screen and that nothing else is
    // written, such as a banner or a configuration message.
    EXPECT_EQ(result.output, count_line(args.size() - 1) + kUsageScreen);
  }
  EXPECT_FALSE(exists(run.path("varo.log"))) << "no configuration is read, no log line written";
  EXPECT_TRUE(run.messages(1).empty());
  // The second program shares the check but puts its own name in both places of the line. rfind
  // with position 0 can match only at the start, so this tests a prefix and leaves the usage text
  // after it open.
  auto preview = run_process({VARO_PREVIEW_BINARY, "/F=A", "/T=ALL", "/S=x", "0", "1"}, run.dir.path());
  EXPECT_EQ(preview.status, 255);
  EXPECT_EQ(preview.output.rfind("varo-preview: 5 arguments given; varo-preview takes 6, or 7 with Param1: ", 0), 0u)
      << preview.output;
}

// Pins both edges of the accepted range: 6 and 7 run, 5 and 8 are refused.
TEST(ArgumentCount, SixOrSevenArgumentsRunAndFiveOrEightDoNot) {
  const std::vector<std::string> six{"/F=A", "/T=ALL", "/S=x", "0", "1", "msg.txt"};
  struct Case {
    std::vector<std::string> args;
    bool runs;
  };
  // Each row is made from the six valid arguments. The iterator pair drops the last one and gives
  // five; the lambdas copy the vector before adding to it, so six stays unchanged for the other
  // rows.
  const Case cases[] = {
      {{six.begin(), six.end() - 1}, false},
      {six, true},
      {[&] { auto a = six; a.push_back("C:\\UP\\FILE.ZIP"); return a; }(), true},
      {[&] { auto a = six; a.push_back("p1"); a.push_back("p2"); return a; }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    // A new board for each case keeps the message count independent: an accepted run must leave
    // exactly one message, a refused one none.
    BoardRun run;
    run.write_message("hi\r\n");
    auto result = run_process(varo_args(c.args), run.dir.path());
    if (c.runs) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(run.messages(1).size(), 1u);
    } else {
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.output, count_line(c.args.size()) + kUsageScreen);
      EXPECT_TRUE(run.messages(1).empty());
    }
  }
}

// The same usage screen, after a line on standard error (kept in the log
// too) that names the form and the forms there are.
TEST(ArgumentCount, ARefusedRecipientFormGetsTheSameUsageScreen) {
  BoardRun run;
  run.write_message("hi\r\n");
  // The three forms fail in different ways: the letter after the slash must be upper case, the
  // slash and equals sign must be there, and the letter must be a known one.
  for (const char* to : {"/t=ALL", "T", "/X=ALL"}) {
    SCOPED_TRACE(to);
    // The log grows from run to run, so it is removed to make sure that the warning found below
    // comes from this run. On the first pass there is no log, and remove then just returns false.
    std::filesystem::remove(run.path("varo.log"));
    auto result = run.varo(to);
    EXPECT_EQ(result.status, 255);
    const std::string cause = "the To form " + std::string(to) +
                              " is not one VARO takes; the To forms are /T=Fname_Lname, /T=ALL, /T=@NEW, /T=@USER, "
                              "/T=#xxx, /L=xxx (a number), /B=<File>, /D=USER and /D=WEEK";
    EXPECT_EQ(result.output, "varo: " + cause + "\n" + kUsageScreen);
    // The "]" ends the run's start line, so this match also requires the warning to be the very
    // next line of the log.
    EXPECT_NE(run.log().find("]\r\nWarning : " + cause + "\r\n"), std::string::npos) << run.log();
  }
  // One board serves all three forms, so a single check after the loop shows that none of them
  // posted.
  EXPECT_TRUE(run.messages(1).empty());
  EXPECT_EQ(run.message(), "hi\r\n");
}

// Each refusal: the design's text on standard output, and before it, on
// standard error, VARO.CFG's host path, the line, the statement and why.
TEST(Configuration, EachRefusedFileStopsWithItsMessageItsCauseAndStatus255) {
  // A FAMILY statement that is wrong, badly spaced or missing gets this text of its own; the other
  // statements get the one built by statement_error below.
  const std::string family_error =
      "\nVARO Error !!\n\nCause       : Incorrect VARO family version, please check CFG File ...\n\n";
  auto statement_error = [](const std::string& name) { return "\nError in VARO.CFG on Statement : " + name + "\n"; };
  // The statements that come after FAMILY and TRIBBS_PATH, all valid, so a case that uses them
  // fails for its own fault. LOG_MODE is OFF here.
  const std::string rest = "[NODE_NUMBER=1]\r\n[VIDEO_MODE=DIRECT]\r\n[LOG_MODE=OFF]\r\n[DONT_ADD_REG=]\r\n";
  const std::string head = "[FAMILY=2.00]\r\n[TRIBBS_PATH=C:\\BBS]\r\n";
  // Which of the two hints is given depends on the side of the equals sign: "[FAMILY=2.00 ]" and
  // "[VIDEO_MODE= BIOS]" get this one, "[ FAMILY=2.00]" and "[LOG_MODE =ON]" the one about the
  // name.
  const std::string blank_value = "a blank around `=` or before `]` (write [NAME=VALUE] with no blanks)";
  const std::string blank_name = "a blank around the name (write [NAME=VALUE] with no blanks)";
  // One faulty VARO.CFG and the two texts it must give. Statements are checked in a fixed order,
  // not in file order: a file with a bad VIDEO_MODE and no TRIBBS_PATH is refused for TRIBBS_PATH,
  // and nothing is said of the other fault.
  struct Case {
    const char* name;
    const char* file;  // nullptr: no VARO.CFG
    std::string text;
    // Standard output names the statement in its standard spelling, while the cause quotes the
    // line as written: "[Log_Mode=yes]" is reported as LOG_MODE, with the value given as YES.
    std::string output;
    // An overlong line is quoted as far as the first read got, 79 characters. "[TRIBBS_PATH="
    // takes 13 of them, leaving 66 of the 70 letters; "[DRIVE_C=" takes 9, leaving 70 of the 75.
    // Such a value is refused, because a cut path could name another directory.
    std::string cause;  // after "varo: " and the file's host path
  } cases[] = {
      {"no VARO.CFG", nullptr, "", "\nVARO Error !!\n\nCause       : Unable to Open: VARO.CFG\n", ""},
      {"only FAMILY", "VARO.CFG", "[FAMILY=2.00]\r\n", statement_error("TRIBBS_PATH"),
       " has no [TRIBBS_PATH=...] statement"},
      {"FAMILY 2.0", "VARO.CFG", "[FAMILY=2.0]\r\n[TRIBBS_PATH=C:\\BBS]\r\n" + rest, family_error,
       " line 1: [FAMILY=2.0]: the value 2.0 is not allowed (this VARO's family is 2.00)"},
      {"blank before the closing bracket", "VARO.CFG", "[FAMILY=2.00 ]\r\n[TRIBBS_PATH=C:\\BBS]\r\n" + rest,
       family_error, " line 1: [FAMILY=2.00 ]: " + blank_value},
      {"blank after the opening bracket", "VARO.CFG", "[ FAMILY=2.00]\r\n[TRIBBS_PATH=C:\\BBS]\r\n" + rest,
       family_error, " line 1: [ FAMILY=2.00]: " + blank_name},
      {"no FAMILY, nothing else either", "VARO.CFG", "", family_error, " has no [FAMILY=...] statement"},
      {"VIDEO_MODE other than DIRECT or BIOS", "VARO.CFG",
       head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE=VGA]\r\n[LOG_MODE=OFF]\r\n[DONT_ADD_REG=]\r\n",
       statement_error("VIDEO_MODE"), " line 4: [VIDEO_MODE=VGA]: the value VGA is not allowed (DIRECT or BIOS)"},
      {"LOG_MODE other than ON or OFF, the line as written", "VARO.CFG",
       head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE=BIOS]\r\n; comment\r\n\r\n[Log_Mode=yes]\r\n[DONT_ADD_REG=]\r\n",
       statement_error("LOG_MODE"), " line 7: [Log_Mode=yes]: the value YES is not allowed (ON or OFF)"},
      {"a line longer than a read counts once", "VARO.CFG",
       head + "; " + std::string(200, '-') + "\r\n[NODE_NUMBER=12345]\r\n[VIDEO_MODE=BIOS]\r\n[LOG_MODE=ON]\r\n"
              "[DONT_ADD_REG=]\r\n",
       statement_error("NODE_NUMBER"),
       " line 4: [NODE_NUMBER=12345]: the value 12345 is too long (at most 3 characters)"},
      {"a blank before =", "VARO.CFG",
       head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE=BIOS]\r\n[LOG_MODE =ON]\r\n[DONT_ADD_REG=]\r\n",
       statement_error("LOG_MODE"), " line 5: [LOG_MODE =ON]: " + blank_name},
      {"a blank after =", "VARO.CFG",
       head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE= BIOS]\r\n[LOG_MODE=ON]\r\n[DONT_ADD_REG=]\r\n",
       statement_error("VIDEO_MODE"), " line 4: [VIDEO_MODE= BIOS]: " + blank_value},
      {"NODE_NUMBER over 3 characters", "VARO.CFG",
       head + "[NODE_NUMBER=1234]\r\n[VIDEO_MODE=BIOS]\r\n[LOG_MODE=OFF]\r\n[DONT_ADD_REG=]\r\n",
       statement_error("NODE_NUMBER"), " line 3: [NODE_NUMBER=1234]: the value 1234 is too long (at most 3 characters)"},
      {"DONT_ADD_REG item over 5 characters", "VARO.CFG",
       head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE=BIOS]\r\n[LOG_MODE=OFF]\r\n[DONT_ADD_REG=3,123456]\r\n",
       statement_error("DONT_ADD_REG"),
       " line 6: [DONT_ADD_REG=3,123456]: an item of 3,123456 is too long (at most 5 characters each)"},
      {"TRIBBS_PATH longer than a read of its line: never cut to another directory", "VARO.CFG",
       "[FAMILY=2.00]\r\n[TRIBBS_PATH=" + std::string(70, 'p') + "]\r\n" + rest, statement_error("TRIBBS_PATH"),
       " line 2: [TRIBBS_PATH=" + std::string(66, 'p') +
           ": the value is too long (a line of VARO.CFG is read 79 characters at a time)"},
      {"a DRIVE_ directory longer than a read of its line: never cut to another directory", "VARO.CFG",
       "[FAMILY=2.00]\r\n[DRIVE_C=" + std::string(75, 'd') + "]\r\n[TRIBBS_PATH=C:\\BBS]\r\n" + rest,
       statement_error("DRIVE_C"),
       " line 2: [DRIVE_C=" + std::string(70, 'd') +
           ": the value is too long (at most 71 characters, on a line of at most 79)"},
      {"DONT_ADD_REG missing", "VARO.CFG", head + "[NODE_NUMBER=1]\r\n[VIDEO_MODE=BIOS]\r\n[LOG_MODE=OFF]\r\n",
       statement_error("DONT_ADD_REG"), " has no [DONT_ADD_REG=...] statement"},
      {"only the first failing statement is named", "VARO.CFG",
       "[FAMILY=2.00]\r\n[VIDEO_MODE=VGA]\r\n[LOG_MODE=OFF]\r\n", statement_error("TRIBBS_PATH"),
       " has no [TRIBBS_PATH=...] statement"},
      {"the file's name in any case", "varo.cfg", "[FAMILY=2.00]\r\n[TRIBBS_PATH=C:\\BBS]\r\n",
       statement_error("NODE_NUMBER"), " has no [NODE_NUMBER=...] statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare directory is enough: these runs must stop at the configuration, before a board is
    // needed.
    TempDir dir;
    // The letter is there in every case, so a missing letter can't be what stops the run.
    write_file(dir / "msg.txt", "hi\r\n");
    // The name is written as the case spells it, and the expected path below uses the same
    // spelling: the lower-case file must be found and reported as varo.cfg.
    if (c.file != nullptr) write_file(dir / c.file, c.text);
    auto result = run_process(varo_args({"/F=A", "/T=ALL", "/S=x", "0", "1", "msg.txt"}), dir.path());
    EXPECT_EQ(result.status, 255);
    // Without VARO.CFG, standard error says where it was looked for.
    const std::string said = c.file == nullptr ? "varo: no VARO.CFG (in any letter case) in " + dir.path() + "\n"
                                               : "varo: " + dir / c.file + c.cause + "\n";
    EXPECT_EQ(result.output, said + c.output);
    // A run refused at its configuration must leave no working file in the start directory.
    EXPECT_FALSE(exists(dir / "varofile.tmp"));
  }
}

// Refusals whose design text says what is wrong but not where: standard
// error adds the cause with the host path as it is on disk (the list as
// spelt there), and the log keeps it as a warning.
TEST(ConferenceCheck, RefusedOperandsSayTheirCauseOnStandardErrorAndInTheLog) {
  BoardRun run;  // twelve users
  run.write_message("hi\r\n");
  std::string names;
  for (int i = 1; i <= 1001; ++i) names += "User " + std::to_string(i) + "\r\n";
  // The file is Big.Lst while the operand says big.lst. This tells the two texts apart: the
  // design's text repeats the operand, the cause gives the spelling on disk.
  write_file(run.path("Big.Lst"), names);
  // A node that the board doesn't have matters to the /T=@USER row alone. The other rows must
  // still report their own causes, so they don't trip over this setting.
  run.config.node_number = "7";  // the board has four nodes
  run.write_config();
  struct Case {
    const char* to;
    std::string design;  // on standard output
    std::string cause;
  } cases[] = {
      {"/T=#999", "Error in /TO=#xxx parameter !\nxxx is greater than the total number of your users OR null ...\n",
       "no user number 999 on the board in " + run.bbs_dir() + " (its users are numbered 1 to 12)"},
      {"/T=#0", "Error in /TO=#xxx parameter !\nxxx is greater than the total number of your users OR null ...\n",
       "no user number 0 on the board in " + run.bbs_dir() + " (its users are numbered 1 to 12)"},
      {"/B=nolist.txt", "Error !\nCan't Open Broad File : nolist.txt\n\n",
       "cannot open the list " + run.path("nolist.txt") + ": No such file or directory"},
      {"/B=big.lst", "Error !\nMore than 1000 names in Broad File : big.lst\n\n",
       "the list " + run.path("Big.Lst") + " has more than 1000 names (line 1001 is one too many): nothing was posted"},
      {"/T=@USER", "NODE_NUMBER 7 : no node 7 in MWORK\\WHOSON.DAT\n",
       "no node 7 in " + run.board_path("MWORK\\WHOSON.DAT") +
           " (it has 4): [NODE_NUMBER=7] in VARO.CFG names no node of the board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Starting each case with no log is what makes the check for a single entry below meaningful.
    std::filesystem::remove(run.path("varo.log"));
    auto result = run.varo(c.to);
    EXPECT_EQ(result.status, 255);
    // The cause and the design's text are searched for separately, so this test doesn't fix their
    // order or rule out other output.
    EXPECT_NE(result.output.find("varo: " + c.cause + "\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.design), std::string::npos) << result.output;
    const std::string log = run.log();
    const std::size_t at = log.find("\r\nWarning : " + c.cause + "\r\n");
    EXPECT_NE(at, std::string::npos) << log;
    // The match at `at` starts with the 12 characters "\r\nWarning : ", and each cause is longer
    // than that. Searching from at + cause.size() therefore begins after the start of the logged
    // cause and finds only a second copy.
    EXPECT_EQ(log.find(c.cause, at + c.cause.size()), std::string::npos) << "logged once: " << log;
  }
  EXPECT_TRUE(run.messages(1).empty());
  EXPECT_EQ(run.message(), "hi\r\n");
}

// The range is 1 to the number of conferences on the board. Both ends are tested: 0 and 7 are
// refused on a board of six, and 6 itself is accepted.
TEST(ConferenceCheck, NumbersOutsideOneToTheConferenceCountAreRefused) {
  BoardRun run;  // six conferences
  run.write_message("hi\r\n");
  // The number is kept in 16 bits, so 99999 would be stored as -31073 and "abc" as 0. The refusal
  // must still show the text as typed, which is why the expected line is built from the argument
  // and not from a number.
  for (const char* conference : {"0", "-1", "7", "abc", "99999"}) {
    SCOPED_TRACE(conference);
    auto result = run_process(varo_args({"/F=A", "/T=ALL", "/S=x", "0", conference, "msg.txt"}), run.dir.path());
    EXPECT_EQ(result.status, 255);
    // Standard error gives the number as typed and the board's range.
    EXPECT_EQ(result.output, "varo: no conference " + std::string(conference) + " on the board in " + run.bbs_dir() +
                                 " (it has 6)\nInvalid conference number!\n\n\n\n\n\n");
  }
  // The log isn't cleared in this loop; looking for 99999, the last value tried, is enough to show
  // that refusals are logged.
  EXPECT_NE(run.log().find("\r\nWarning : no conference 99999 on the board in " + run.bbs_dir() + " (it has 6)\r\n"),
            std::string::npos)
      << "the log keeps the reason";
  EXPECT_EQ(run.message(), "hi\r\n") << "the message file is put back";
  auto accepted = run.varo("/T=ALL", 6);
  EXPECT_EQ(accepted.status, 0) << accepted.output;
  EXPECT_EQ(run.messages(6).size(), 1u);

  // With an empty MCONF.DAT the count is 0, so even conference 1 is refused. The limit comes from
  // the board's file, not from a fixed number.
  run.put_board_bytes("MWORK\\MCONF.DAT", "");
  auto refused = run.varo("/T=ALL", 1);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.output, "varo: no conference 1 on the board in " + run.bbs_dir() +
                                " (it has 0)\nInvalid conference number!\n\n\n\n\n\n");
}

// An open that fails ends with status 1, unlike the refusals, which end with 255.
TEST(BoardFiles, AFileThatCannotBeOpenedEndsTheRunWithItsUpperCasedPathAndStatus1) {
  // A directory where a file should be: it exists, so it is not created,
  // and the open fails at once (waiting cannot cure it), with the reason.
  for (const char* name : {"MWORK\\USERS.SPM", "MWORK\\MCONF.DAT"}) {
    SCOPED_TRACE(name);
    BoardRun run;
    std::string host = run.board_path(name);
    std::filesystem::remove(host);
    // Opening a directory for writing fails with "Is a directory" whatever the user's rights, so
    // the fault is the same on each machine, also when the tests run as root.
    std::filesystem::create_directory(host);
    run.write_message("hi\r\n");
    auto result = run.varo("/T=ALL", 1);  // the real pause: a retry would take a minute
    EXPECT_EQ(result.status, 1);
    // The design's text on standard output; standard error adds the host
    // path as it is on disk and the reason.
    EXPECT_EQ(result.output, "varo: cannot open " + host + ": Is a directory\n" + "Unable to open: " +
                                 bbsdata::upper_ascii(run.bbs_dir()) + "\\" + name + " (Is a directory)");
    EXPECT_EQ(run.message(), "hi\r\n");
  }
}

TEST(BoardFiles, ABoardWithoutItsSystemRecordIsRefusedNamingTheFile) {
  for (bool wrong_path : {true, false}) {
    SCOPED_TRACE(wrong_path ? "TRIBBS_PATH names no board" : "SYSDAT1.DAT cut short");
    BoardRun run;
    if (wrong_path) {
      run.config.tribbs_path = run.dir / "nothing";
      // The directory exists but is empty, so the path itself resolves and the missing SYSDAT1.DAT
      // is the fault that gets reported.
      testing_support::make_directory(run.dir / "nothing");
      run.write_config();
    } else {
      // At 100 bytes the file can be opened but holds no whole record, which must give a different
      // diagnostic from a missing file.
      std::filesystem::resize_file(run.board_path("SYSDAT1.DAT"), 100);
    }
    run.write_message("hi\r\n");
    auto result = run.varo("/T=ALL");
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.output.find("SYSDAT1.DAT"), std::string::npos) << result.output;
    const std::string diagnostic = wrong_path ? "varo: no system file: " + (run.dir / "nothing") + "/SYSDAT1.DAT\n"
                                              : "varo: no system record in " + run.board_path("SYSDAT1.DAT") + "\n";
    // The diagnostic must be the very first output, directly followed by the "ERROR   : " text;
    // what comes after that is left open.
    EXPECT_EQ(result.output.rfind(diagnostic + "ERROR   : ", 0), 0u) << result.output;
    EXPECT_TRUE(run.messages(1).empty());
    EXPECT_EQ(run.message(), "hi\r\n");
    EXPECT_TRUE(run.temporaries_gone());
  }
}

// A run that fails or is refused leaves its start line and its reason in
// the log, as a warning, and nothing else: a BBS file that cannot be
// opened (status 1), a directory that is no board, a missing letter.
TEST(BoardFiles, ARunThatStopsKeepsItsReasonInTheLog) {
  struct Case {
    const char* name;
    int status;
    // Takes the run by reference because it changes the board or the configuration, and the reason
    // it returns contains paths that exist only once that run's directory has been made.
    std::function<std::string(BoardRun&)> shape;  // makes the fault, gives the reason
  } cases[] = {
      {"a directory at a BBS file", 1,
       [](BoardRun& run) {
         const std::string host = run.board_path("MWORK\\USERS.SPM");
         std::filesystem::remove(host);
         std::filesystem::create_directory(host);
         return "cannot open " + host + ": Is a directory";
       }},
      {"TRIBBS_PATH names no board", 255,
       [](BoardRun& run) {
         testing_support::make_directory(run.dir / "nothing");
         run.config.tribbs_path = run.dir / "nothing";
         run.write_config();
         return "no system file: " + (run.dir / "nothing") + "/SYSDAT1.DAT";
       }},
      {"no letter", 255,
       [](BoardRun& run) {
         std::filesystem::remove(run.path("msg.txt"));
         return "cannot read the letter " + run.path("msg.txt") + ": no such file";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message("hi\r\n");
    // Must come after write_message, since one case removes the letter again, and before the run,
    // which has to meet the fault.
    const std::string reason = c.shape(run);
    auto result = run.varo("/T=ALL", 1);  // the real pause: a retry would take a minute
    EXPECT_EQ(result.status, c.status) << result.output;
    const std::string log = run.log();
    const std::size_t start = log.find(" ]\r\n");
    // Has to stop the test here: with npos, start + 4 would wrap round to 3 and the comparison
    // below would look at an arbitrary part of the log.
    ASSERT_NE(start, std::string::npos) << log;
    // The four characters skipped are " ]\r\n", the end of the start line. Comparing all the rest
    // shows that the warning is the only thing after it, with no summary or separator.
    EXPECT_EQ(log.substr(start + 4), "Warning : " + reason + "\r\n");
    EXPECT_TRUE(run.messages(1).empty());
  }
}

TEST(BoardFiles, ARelativeBoardPathIsTakenFromTheStartDirectory) {
  // A relative TRIBBS_PATH, or a relative or home-based drive, names the
  // board below the start directory, as the run's own files are.
  struct Case {
    // Also the place where the message is looked for after the run. The upper-case rows must find
    // the lower-case directories: ".\\SUB\\BBS" has to reach sub/bbs.
    const char* board_at;      // where the sample board lies, below the start directory
    const char* tribbs_path;
    const char* drive_c;       // a [DRIVE_C=...] line when not empty
  } cases[] = {
      {"bbs", "bbs", ""},
      {"sub/bbs", "sub/bbs", ""},
      {"sub/bbs", ".\\SUB\\BBS", ""},
      {"dosc/bbs", "C:\\BBS", "dosc"},
      {"dosc/bbs", "C:\\BBS", "~"},       // HOME is the start directory's dosc below
      {"dosc/bbs", "C:\\DOSC\\BBS", "~/"},  // HOME is the start directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tribbs_path) + " " + c.drive_c);
    BoardRun run;
    const std::string board = run.dir / c.board_at;
    // The first row may name the place where the fixture already put the board, and then nothing
    // is moved. Otherwise the parent directory is made first, because rename doesn't create it.
    if (board != run.bbs_dir()) {
      std::filesystem::create_directories(std::filesystem::path(board).parent_path());
      std::filesystem::rename(run.bbs_dir(), board);
    }
    run.config.tribbs_path = c.tribbs_path;
    run.write_config();
    // Added to the end of the written configuration, so the drive's line comes after TRIBBS_PATH,
    // the statement that uses it.
    if (*c.drive_c != '\0')
      write_file(run.path("VARO.CFG"), read_file(run.path("VARO.CFG")) + "[DRIVE_C=" + c.drive_c + "]\r\n");
    // Both home rows must end at dosc/bbs. With "~" HOME is the dosc directory and C:\BBS adds
    // bbs; with "~/" HOME is the start directory and C:\DOSC\BBS adds both parts.
    const std::string home = std::string(c.drive_c) == "~" ? run.dir / "dosc" : run.dir.path();
    run.write_message("hi\r\n");
    // env sets HOME for the started program alone, so the test process keeps its own.
    auto result = run_process({"/usr/bin/env", "HOME=" + home, VARO_BINARY, "/F=Carla_Mendes", "/T=Ann_Lee",
                               "/S=Hello_there", "0", "1", "msg.txt"},
                              run.dir.path());
    EXPECT_EQ(result.status, 0) << result.output;
    // Reading the base at the board's new place shows that the message went to that board and not
    // to a directory made elsewhere.
    EXPECT_EQ(tools::read_message_base(board, 1).size(), 1u) << result.output;
    EXPECT_EQ(run.message(), "hi\r\n");
  }
}

// The warning must reach the operator before any board file is changed, while the BBS can still be
// stopped. The run then goes on and ends with status 0.
TEST(BoardFiles, ABoardWithoutByteRegionLocksIsSaidBeforeTheFirstWriteAndPostedUnlocked) {
  struct Case {
    // The error that a lock request gives. ENOLCK and EINVAL must both be taken to mean that the
    // file system has no such locks, and not as a failure of the run.
    int lock_errno;
    bool terminal;
  } cases[] = {{ENOLCK, false}, {EINVAL, false}, {ENOLCK, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lock_errno) + (c.terminal ? " on a terminal" : ""));
    BoardRun run;
    run.write_message("hi\r\n");
    // varo_main runs inside the helper, which makes locks on the board fail with the chosen error.
    // The lambda promises an int but needs no return statement, because varo_main never returns.
    auto result = no_locks_host::run(
        [](int argc, char** argv) -> int { run::varo_main(argc, argv); },
        {"varo", "/F=Carla_Mendes", "/T=Ann_Lee", "/S=Hello_there", "0", "1", "msg.txt"}, run.dir.path(),
        run.bbs_dir(), c.lock_errno, c.terminal);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run.messages(1).size(), 1u) << "posted, unlocked";
    const std::string said = "no byte-range lock works in " + run.bbs_dir() +
                             " (its file system gives none): VARO writes the board's files unlocked, so the BBS "
                             "must not run while VARO posts; stop every node first";
    const std::size_t on_stderr = result.output.find("varo: " + said + "\n");
    const std::size_t first_write = result.output.find(no_locks_host::kFirstWriteMark);
    EXPECT_NE(on_stderr, std::string::npos) << result.output;
    EXPECT_NE(first_write, std::string::npos) << result.output;
    // The helper's mark shows where the first write took place in the output, so comparing the two
    // positions checks the order and not just that the warning was given.
    EXPECT_LT(on_stderr, first_write) << result.output;
    const std::string log = run.log();
    const std::size_t logged = log.find("Warning : " + said + "\r\n");
    EXPECT_NE(logged, std::string::npos) << log;
    EXPECT_LT(logged, log.find("MAIL FROM")) << log;
    // The lock warning is counted in the summary, which then uses the singular "1 warning".
    EXPECT_NE(log.find("0 recipients not found among the users; 1 warning\r\n"), std::string::npos) << log;
    if (c.terminal) {
      EXPECT_NE(result.output.find("No file locks on the board: the BBS must not run while VARO posts"),
                std::string::npos)
          << result.output;
    }
  }
}

// The status says what became of the messages: 0 when the selection was
// posted (an empty one too), 2 for a /T= name that is no user's, which
// standard error and the log name. The conference is named by its number:
// the bytes of its record before the counter are the BBS's own, here
// control bytes and bytes above 127 without a closing NUL.
TEST(CompletedRun, EndsWithTheThankYouLineWhatItDidAndAStatusOfWhatWasPosted) {
  BoardRun run;
  std::string conferences = run.board_bytes("MWORK\\MCONF.DAT");
  const std::string own = "\x1B[31mG\xE9n\xE9ral\x07";
  // Overwrites the first 47 bytes of conference 1's record: the 13 bytes of own, then 34 times
  // 0xB0, with no NUL among them. The counter after them stays whole, so posting must still work,
  // and none of these bytes may reach the summary.
  for (std::size_t i = 0; i < 47; ++i) conferences[i] = i < own.size() ? own[i] : '\xB0';
  run.put_board_bytes("MWORK\\MCONF.DAT", conferences);
  run.write_message("hi\r\n");
  // One name that is a user's and two that aren't. A list posts to unknown names as they stand, so
  // it gives 3 messages, 2 recipients not found and still status 0; a single unknown /T= name
  // posts nothing and gives status 2.
  testing_support::write_file(run.path("list.txt"), "Ann Lee\r\nNobody Here\r\nNor Here\r\n");
  testing_support::write_file(run.path("empty.txt"), "");
  const std::string none = "0 messages posted into conference 1; 0 recipients not found among the users; "
                           "0 warnings\n";
  struct Case {
    const char* to;
    int status;
    std::string summary;
    // Empty when the run ends with status 0: names from a list that aren't found are counted in
    // the summary and logged, but not said here.
    std::string said;  // on standard error
  } cases[] = {
      {"/T=ALL", 0,
       "1 message posted into conference 1; 0 recipients not found among the users; 0 warnings\n", ""},
      {"/L=999", 0, none, ""},
      {"/B=empty.txt", 0, none, ""},
      {"/T=Nobody_Here", 2,
       "0 messages posted into conference 1; 1 recipient not found among the users; 0 warnings\n",
       "varo: no user named NOBODY HERE on the board in " + run.bbs_dir() + ": nothing was posted\n"},
      {"/L=20", 0,
       "4 messages posted into conference 1; 0 recipients not found among the users; 0 warnings\n", ""},
      {"/B=list.txt", 0,
       "3 messages posted into conference 1; 2 recipients not found among the users; 0 warnings\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto result = run.varo(c.to);
    EXPECT_EQ(result.status, c.status);
    // Fixes the order at the end of a run: the closing line, the summary, then what standard error
    // says about the status.
    EXPECT_EQ(result.output, "\n[ Thank you for using VARO ... ]\n\n" + c.summary + c.said);
    EXPECT_EQ(run.message(), "hi\r\n");
    EXPECT_TRUE(run.temporaries_gone());
  }
  // The board is shared by all the cases, so the messages add up: 1 + 0 + 0 + 0 + 4 + 3 = 8.
  EXPECT_EQ(run.messages(1).size(), 8u) << "/T=ALL one, /L=20 four, the list three; the others choose nobody";
  const std::string log = run.log();
  // The log's form of the line leaves out the board's directory that standard error names, and the
  // summary must follow it directly.
  EXPECT_NE(log.find("Warning : no user named NOBODY HERE: nothing posted\r\n0 messages posted"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning : no user named Nobody Here: posted to the name as it stands\r\n"
                     "Warning : no user named Nor Here: posted to the name as it stands\r\n3 messages posted"),
            std::string::npos)
      << log;
}

// A To form that chooses nobody is refused before anything is read or
// posted: one line on standard error naming it and the forms there are,
// the same line in the log, status 255.
TEST(CompletedRun, AToFormThatChoosesNobodyIsRefusedNamingTheForms) {
  BoardRun run;
  run.write_message("hi\r\n");
  const std::string forms =
      " chooses no recipient; the To forms are /T=Fname_Lname, /T=ALL, /T=@NEW, /T=@USER, /T=#xxx, /L=xxx (a number), "
      "/B=<File>, /D=USER and /D=WEEK";
  // These begin with a known letter, but what follows the equals sign selects nothing: a level
  // that isn't a number, or a keyword that is unknown or in lower case. Keywords are taken only in
  // upper case.
  for (const char* to : {"/L=abc", "/L=", "/L=+x", "/T=@FOO", "/T=@", "/T=@new", "/D=MONTH", "/D=user", "/D="}) {
    SCOPED_TRACE(to);
    std::filesystem::remove(run.path("varo.log"));
    auto result = run.varo(to);
    EXPECT_EQ(result.status, 255);
    // Exact equality also shows that no usage screen follows, unlike the forms whose beginning is
    // already wrong.
    EXPECT_EQ(result.output, "varo: the To form " + std::string(to) + forms + "\n");
    const std::string log = run.log();
    EXPECT_NE(log.find("]\r\nWarning : the To form " + std::string(to) + forms + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("MAIL FROM"), std::string::npos) << log;
    EXPECT_EQ(run.message(), "hi\r\n");
  }
  EXPECT_TRUE(run.messages(1).empty());
  // What the design accepts stays accepted: a level with blanks or a sign.
  for (const char* to : {"/L= 20", "/L=+20 ", "/L=-3"}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(run.varo(to).status, 0);
  }
  // The level 20 matches four users, so the blank and the plus sign must not change it: 4 + 4
  // messages, and none for -3.
  EXPECT_EQ(run.messages(1).size(), 8u);
}

TEST(CompletedRun, PrivateConferenceAndNoCheckAsTheMessageBaseShowsThem) {
  BoardRun run;
  run.write_message("Dear @FIRST@\r\n");
  auto run_with = [&run](const std::string& priv, const std::string& conference, const std::string& param1) {
    std::vector<std::string> args{"/F=Carla_Mendes", "/T=ALL", "/S=News", priv, conference, "msg.txt"};
    // An empty param1 is left out rather than passed as an empty argument, so the program then
    // gets six arguments and not seven.
    if (!param1.empty()) args.push_back(param1);
    return run_process(varo_args(args), run.dir.path());
  };
  // Only the leading "1" of "1yes" and the leading "3" of "3x" count, so this is a private message
  // in conference 3. "nocheck@" turns off the replacing of @ words, in any letter case.
  ASSERT_EQ(run_with("1yes", "3x", "nocheck@").status, 0);
  // "01" isn't private, since the first character decides. "NoCheck@x" has a character too many to
  // be the switch, so @FIRST@ is replaced, and for ALL it becomes nothing.
  ASSERT_EQ(run_with("01", "3", "NoCheck@x").status, 0);
  auto posted = run.messages(3);
  // Stops the test unless both messages are there, because the lines below index them.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].private_flag);
  EXPECT_EQ(posted[0].lines.at(0), "Dear @FIRST@");
  EXPECT_FALSE(posted[1].private_flag);
  EXPECT_EQ(posted[1].lines.at(0), "Dear ");
}

class StoreCommandLine : public program_fixture::ProgramTest {};

// Calls store_command_line directly, so the stored values can be read; a run as a process would
// show only their effects.
TEST_F(StoreCommandLine, PrivateConferenceAndParam1) {
  struct Case {
    std::vector<std::string> args;  // <Private> <Conf> [Param1]
    // 1 only when the first character is "1": "1yes" gives 1, while "Y", "01" and an empty
    // argument give 0.
    std::int16_t private_flag;
    // Leading blanks and a sign are accepted, reading stops at the first character that isn't a
    // digit, and text without a number gives 0. The value wraps to 16 bits: 70000 - 65536 = 4464.
    // The range isn't checked at this stage.
    std::int16_t conference;
    bool no_check;
    // Set when Param1 contains a backslash and so is a path; a bare "report.zip" leaves it false.
    // It is kept apart from the name because "C:\\FILES\\" is a path whose name is empty.
    bool upload_given;
    // What follows the last backslash, in lower case and cut to 13 characters:
    // "A_VERY_LONG_UPLOAD_NAME.ZIP" becomes "a_very_long_u".
    std::string upload_name;
  } cases[] = {
      {{"1yes", "3x"}, 1, 3, false, false, ""},
      {{"Y", "abc"}, 0, 0, false, false, ""},
      {{"0", " 7"}, 0, 7, false, false, ""},
      {{"01", "-2"}, 0, -2, false, false, ""},
      {{"", "70000"}, 0, 4464, false, false, ""},
      {{"1", "1", "NOCHECK@"}, 1, 1, true, false, ""},
      {{"1", "1", "nocheck@"}, 1, 1, true, false, ""},
      {{"1", "1", "NoCheck@x"}, 1, 1, false, false, ""},
      {{"1", "1", "C:\\FILES\\NEW\\Report.ZIP"}, 1, 1, false, true, "report.zip"},
      {{"1", "1", "report.zip"}, 1, 1, false, false, ""},
      {{"1", "1", "C:\\FILES\\"}, 1, 1, false, true, ""},
      {{"1", "1", "C:\\A_VERY_LONG_UPLOAD_NAME.ZIP"}, 1, 1, false, true, "a_very_long_u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The context lives through the whole loop, so without this a flag or name set by one case
    // would still be there in the next. The start directory has to be set after it, since the
    // reset clears it.
    ctx.setup.values = message::RunValues{};
    ctx.setup.values.start_dir = dir.path();
    std::vector<std::string> args{"varo", "/F=A", "/T=ALL", "/S=x", c.args[0], c.args[1], "msg.txt"};
    if (c.args.size() > 2) args.push_back(c.args[2]);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are collected only after the last
    // push_back, which could otherwise move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    program_fixture::end_if_stopped(ctx, run::store_command_line(ctx, static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(ctx.setup.values.private_flag, c.private_flag);
    EXPECT_EQ(ctx.setup.values.conference_number, c.conference);
    EXPECT_EQ(ctx.setup.values.no_check, c.no_check);
    EXPECT_EQ(ctx.setup.values.upload_name_given, c.upload_given);
    EXPECT_EQ(ctx.setup.values.upload_name, c.upload_name);
    // The sender is stored as typed, with its /F= still in front; taking the form apart is left to
    // the later parsing stage.
    EXPECT_EQ(ctx.setup.values.from_arg, "/F=A");
    // A relative file name is joined to the start directory set above, not to the directory the
    // test process runs in.
    EXPECT_EQ(ctx.setup.values.message_file_path, dir / "msg.txt");
  }
}

}  // namespace

namespace {

// Terminals hand over UTF-8, while the message base holds one byte per character, so both fields
// must be converted before they are stored.
TEST(CommandLineText, Utf8SenderAndSubjectAreStoredAsCodePage437) {
  BoardRun run;
  run.write_message("hi\r\n");
  auto result = run.varo("/T=ALL", 1, "", "/F=Sysop_R\xc3\xa9");
  ASSERT_EQ(result.status, 0) << result.output;
  // The subject too: a run of its own with a UTF-8 subject.
  auto subject = run_process(varo_args({"/F=Carla_Mendes", "/T=ALL", "/S=Caf\xc3\xa9_\xe2\x80\x9cnews\xe2\x80\x9d", "0",
                                        "1", "msg.txt"}),
                             run.dir.path());
  ASSERT_EQ(subject.status, 0) << subject.output;
  auto posted = run.messages(1);
  ASSERT_EQ(posted.size(), 2u);
  // The two bytes C3 A9 become the single byte 82, and the underscore becomes a blank.
  EXPECT_EQ(posted[0].from, "Sysop R\x82");
  // The curly quotes have no place in code page 437 and must come out as plain double quotes, not
  // as question marks or left-over UTF-8 bytes.
  EXPECT_EQ(posted[1].subject, "Caf\x82 \"news\"");
}

}  // namespace
