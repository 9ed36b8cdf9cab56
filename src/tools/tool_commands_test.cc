// The two tool commands run as processes against real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/name_hash.h"
#include "no_locks_host.h"
#include "run_fixture.h"
#include "tools/check_command.h"
#include "tools/preview.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;

// Runs the command as its own process on a directory that does not exist yet, which it accepts
// without --force. 30 users means the cast of twelve and 18 generated ones.
TEST(SampleBoardCommand, BuildsTheBoardAndSummarisesIt) {
  TempDir dir;
  auto result = run_process({VARO_SAMPLEBOARD_BINARY, dir / "bbs", "--users", "30", "--conferences", "3",
                             "--small-index"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Carla Mendes"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("birthday today"), std::string::npos);
  EXPECT_EQ(read_file(dir / "bbs/MWORK/USERS.DAT").size(), 30u * 1024);
  EXPECT_EQ(read_file(dir / "bbs/MWORK/USERS.SPM").size(), 30u * 3 * 13);
  EXPECT_LT(read_file(dir / "bbs/MWORK/USERS.IDX").size(), 65521u * 65);
}

// --users N is the number of users in all, the cast of twelve among them,
// as the help says.
TEST(SampleBoardCommand, UsersIsTheNumberOfUsersInAllAsTheHelpSays) {
  auto help = run_process({VARO_SAMPLEBOARD_BINARY, "--help"}, "/");
  EXPECT_NE(help.output.find("--users N        N users in all: the cast of twelve, then generated ones"),
            std::string::npos)
      << help.output;
  // Pairs of the number asked for and the number built: 5 still gives the whole cast of 12, while
  // 13 adds the first generated user.
  for (auto [asked, users] : {std::pair{0, 12}, {5, 12}, {12, 12}, {13, 13}, {30, 30}}) {
    SCOPED_TRACE(asked);
    TempDir dir;
    auto result =
        run_process({VARO_SAMPLEBOARD_BINARY, dir / "bbs", "--users", std::to_string(asked), "--small-index"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.output;
    // The colon and space in front keep a longer number from matching, as "3 users, " would be
    // found in "13 users, ".
    EXPECT_NE(result.output.find(": " + std::to_string(users) + " users, "), std::string::npos) << result.output;
    EXPECT_EQ(read_file(dir / "bbs/MWORK/USERS.DAT").size(), static_cast<std::size_t>(users) * 1024);
  }
}

TEST(SampleBoardCommand, RejectsBadArguments) {
  TempDir dir;
  // In turn: no directory, an option without its value, a value that is no number, one below the
  // range, an unknown option, and two directories. Each ends at the usage screen with status 2.
  for (auto args : {std::vector<std::string>{}, {"b", "--users"}, {"b", "--users", "x"},
                    {"b", "--conferences", "0"}, {"b", "--frobnicate"}, {"b", "c"}}) {
    // The loop variable is a copy, so the program's path can be put in front as the first
    // argument.
    args.insert(args.begin(), VARO_SAMPLEBOARD_BINARY);
    EXPECT_EQ(run_process(args, dir.path()).status, 2) << args.size();
  }
  // A count out of range is named, with the range, before the usage screen.
  for (auto [option, value, range] : {std::tuple{"--users", "65522", "0 to 65521"}, {"--users", "-1", "0 to 65521"},
                                      {"--users", "99999999999999999999", "0 to 65521"},
                                      {"--conferences", "0", "1 to 9999"}}) {
    // Getopt takes the argument after --users as its value even when it starts with a dash, so -1
    // reaches the range check. The twenty-digit number overflows long and is caught through errno.
    auto result = run_process({VARO_SAMPLEBOARD_BINARY, "b", option, value}, dir.path());
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 can match at the very start alone, so this tests that the output
    // begins with the message, directly followed by the usage text.
    EXPECT_EQ(result.output.rfind(std::string("varo-sampleboard: ") + option + " " + value + ": not a number from " +
                                      range + "\nusage: ",
                                  0),
              0u)
        << result.output;
  }
  // Arguments are checked before anything is written, so none of the runs above may have created
  // the directory.
  EXPECT_FALSE(testing_support::exists(dir / "b"));
}

TEST(ListCommand, PrintsMessagesOrSaysThereAreNone) {
  TempDir dir;
  // The temporary directory exists but is empty, which the command accepts like a missing one.
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir.path()}, dir.path()).status, 0);
  auto empty = run_process({VARO_LIST_BINARY, dir.path(), "2"}, dir.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.output, "no messages\n");

  // The header starts out as zeros, so each text put in below is ended by a zero byte.
  std::string hdr(1024, '\0');
  hdr.replace(0, 5, "Ann\x1b!");
  hdr.replace(61, 3, "Bob");
  hdr.replace(122, 2, "Hi");
  hdr.replace(264, 14, "01/02/26 03:04");
  // The low byte of the number comes first, so setting one byte is enough for a small value. It
  // must equal the 7 bytes written to the TXT file below.
  hdr[299] = 7;   // text_length
  hdr[303] = 7;   // message_number
  // A view onto hdr: the two hashes put through it land in the string itself, so this has to
  // happen before the file is written.
  bbsdata::Bytes fields(reinterpret_cast<std::uint8_t*>(hdr.data()), hdr.size());
  bbsdata::put_i32(fields, bbsdata::message_header::kFromHash, bbsdata::name_hash("Ann\x1b!"));
  bbsdata::put_i32(fields, bbsdata::message_header::kToHash, bbsdata::name_hash("Bob"));
  testing_support::write_file(dir / "MWORK/M0002.HDR", hdr);
  // The explicit length keeps the zero byte at the end; without it the string would stop after six
  // bytes and no longer match text_length.
  testing_support::write_file(dir / "MWORK/M0002.TXT", std::string("Yo\rok\r\0", 7));
  auto listed = run_process({VARO_LIST_BINARY, dir.path(), "2"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  // The escape byte in the sender's name is shown as ^[, carriage returns come out as line ends,
  // and the closing zero byte is not printed.
  EXPECT_EQ(listed.output, "#7  01/02/26 03:04\nFrom: Ann^[!\nTo:   Bob\nSubj: Hi\n\nYo\nok\n\n");
}


// Walks one directory through three stages: built, refused without --force, then replaced with it.
TEST(SampleBoardCommand, ANonEmptyDirectoryIsRefusedUnlessForcedAndThenHoldsExactlyTheSample) {
  TempDir dir;
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "old", "--users", "30"}, dir.path()).status, 0);
  // What a board that was used holds besides: messages, and the sysop's own files.
  testing_support::write_file(dir / "old/MWORK/M0001.HDR", std::string(2048, 'h'));
  // Lower case on purpose: the forced removal has to find message files in any letter case.
  testing_support::write_file(dir / "old/MWORK/m0004.txt", "old text");
  testing_support::write_file(dir / "old/notes.txt", "keep me");
  auto before = testing_support::snapshot(dir / "old");

  auto refused = run_process({VARO_SAMPLEBOARD_BINARY, dir / "old"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("varo-sampleboard: " + dir / "old" + " is not empty: give --force"), std::string::npos)
      << refused.output;
  // The snapshot holds names and contents, so this shows that the refusal neither removed nor
  // changed a file.
  EXPECT_EQ(testing_support::snapshot(dir / "old"), before);

  // Run without --users, so the 30 users of the old board must shrink to the cast of twelve as
  // well.
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "old", "--force"}, dir.path()).status, 0);
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "fresh"}, dir.path()).status, 0);
  auto forced = testing_support::snapshot(dir / "old");
  EXPECT_EQ(forced["notes.txt"], "keep me");
  // notes.txt is the one difference allowed. With it taken out, names and bytes must equal those
  // of a board built from the same options in a new directory.
  forced.erase("notes.txt");
  EXPECT_EQ(forced, testing_support::snapshot(dir / "fresh")) << "the new board is exactly the sample";
}

TEST(SampleBoardCommand, ABoardNamedInAnotherLetterCaseIsRefusedUnlessForced) {
  // The writing finds directories in any letter case, so SRV_BBS beside a
  // used srv_bbs names that board, and so does a parent spelled otherwise.
  struct Case {
    const char* existing;  // the used board, below the temporary directory
    std::string given;     // the argument, relative to it or absolute
  };
  TempDir dir;
  // The first argument is relative and resolves against the working directory of the process,
  // dir.path(). The second is absolute and differs in a parent directory, not in the last
  // component.
  const Case cases[] = {{"srv_bbs", "SRV_BBS"}, {"boards/srv_bbs", dir / "BOARDS/srv_bbs"}};
  for (const Case& c : cases) {
    const std::string existing = dir / c.existing;
    ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, existing, "--users", "40"}, dir.path()).status, 0);
    // Taken over the whole temporary directory, so files written to a second directory in the
    // other letter case would show up too.
    const auto before = testing_support::snapshot(dir.path());

    auto refused = run_process({VARO_SAMPLEBOARD_BINARY, c.given}, dir.path());
    EXPECT_EQ(refused.status, 1) << c.given;
    // The part in brackets is printed when the resolved path differs from the argument, so it
    // tells the user which existing directory was meant.
    EXPECT_NE(refused.output.find(" is not empty (" + c.given + " names it, in another letter case): give --force"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(testing_support::snapshot(dir.path()) == before) << c.given << ": the used board stays as it was";

    auto forced = run_process({VARO_SAMPLEBOARD_BINARY, c.given, "--force"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.output;
    // The used board had 40 users, so the file must shrink from 40960 to 12288 bytes.
    EXPECT_EQ(read_file(existing + "/MWORK/USERS.DAT").size(), 12u * 1024) << "forced: the sample replaces it";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no case twin made";
    // Removes the first path component: boards for boards/srv_bbs, and the whole name when there
    // is no slash. Left in place, it would make the next round count two entries.
    std::filesystem::remove_all(dir / (std::string(c.existing).substr(0, std::string(c.existing).find('/'))));
  }
}

TEST(SampleBoardCommand, AnMworkThatLinksToAnotherBoardIsRefusedAlsoWhenForced) {
  // A directory whose mwork is a symlink to a live board's MWORK: the
  // removal and the writing would both go through it.
  TempDir dir;
  const std::string live = dir / "live";
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, live, "--users", "40"}, dir.path()).status, 0);
  testing_support::write_file(live + "/MWORK/M0001.HDR", std::string(1024, 'h'));
  std::filesystem::create_directory(dir / "linked");
  std::filesystem::create_directory_symlink(live + "/MWORK", dir / "linked/mwork");
  const auto before = testing_support::snapshot(live);

  // --force is needed to get as far as the link check: the directory holds the link, so it is not
  // empty and would otherwise be refused for that.
  auto refused = run_process({VARO_SAMPLEBOARD_BINARY, dir / "linked", "--force"}, dir.path());
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find(dir / "linked/mwork" + " is a symlink: the sample board is written only into " +
                                dir / "linked" + " itself"),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(testing_support::snapshot(live) == before) << "the live board stays as it was";
  // The link check comes before both the removal and the build, so not even SYSDAT1.DAT, which
  // lies outside MWORK, may appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "linked/SYSDAT1.DAT")) << "nothing written";
}

TEST(SampleBoardCommand, ADirThatIsASymlinkToNothingIsRefusedAndNothingIsMade) {
  TempDir dir;
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "board");
  // One run goes without --force and one with it; --small-index merely fills the place of the
  // option. Without --force the emptiness check lets the link pass, because its target is missing,
  // so the separate link check has to stop it.
  for (const char* force : {"--small-index", "--force"}) {
    SCOPED_TRACE(force);
    auto refused = run_process({VARO_SAMPLEBOARD_BINARY, dir / "board", force}, dir.path());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(dir / "board" + " is a symlink to nothing"), std::string::npos) << refused.output;
    // The refusal must come from the command's own check, not from an exception thrown while
    // creating directories.
    EXPECT_EQ(refused.output.find("filesystem error"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << "nothing made where the link points";
  }
}

// Names as a lower-case copy has them; two names that differ only in case
// would fold into one key, so the count tells them apart.
std::map<std::string, std::string> folded(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[key] = bytes;
  }
  return out;
}

TEST(SampleBoardCommand, ForcedOverABoardKeptInLowerCaseReplacesItsFilesWithoutCaseTwins) {
  TempDir dir;
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "fresh"}, dir.path()).status, 0);
  std::filesystem::create_directories(dir / "old/mwork");
  // Makes a lower-case board with the same files at the same lengths but filled with x, so a file
  // that was not rewritten shows up by its content.
  for (const auto& [name, bytes] : folded(testing_support::snapshot(dir / "fresh")))
    testing_support::write_file(dir / ("old/" + name), std::string(bytes.size(), 'x'));  // another board's bytes
  // A fresh board has no such file, so it has to be gone after the forced build.
  testing_support::write_file(dir / "old/mwork/m0002.hdr", std::string(1024, 'h'));
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "old", "--force"}, dir.path()).status, 0);
  auto forced = testing_support::snapshot(dir / "old");
  // Counted before folding, since folding would merge a file and its case twin into one key and
  // hide the twin.
  EXPECT_EQ(forced.size(), testing_support::snapshot(dir / "fresh").size()) << "a file and its case twin";
  // Compares contents with the letter case of the names left out, as the case the rebuilt files
  // end up with does not matter here.
  EXPECT_EQ(folded(forced), folded(testing_support::snapshot(dir / "fresh")));
}

TEST(ListCommand, AMissingBoardOrConferenceIsAnErrorOnStandardError) {
  TempDir dir;
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir / "bbs"}, dir.path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{dir / "nothing", "1"}, "varo-list: no board in " + dir / "nothing"},
      {{dir / "bbs", "7"}, "varo-list: no conference 7 on the board in " + dir / "bbs" + " (it has 6)"},
  };
  // Taken by reference, so the program's path is added to the case itself.
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), VARO_LIST_BINARY);
    auto result = run_process(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind(c.says, 0), 0u) << result.output;
    // A single line end shows that the message is all there is: no usage screen and no partial
    // listing.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << "one line, and nothing else";
  }
  // A directory where the header file should be is said, not an abort.
  testing_support::make_directory(dir / "bbs/MWORK/M0001.HDR");
  auto damaged = run_process({VARO_LIST_BINARY, dir / "bbs", "1"}, dir.path());
  EXPECT_EQ(damaged.status, 1);
  // The text is the system's own wording for the error, put after the name of the file.
  EXPECT_NE(damaged.output.find("M0001.HDR: Is a directory"), std::string::npos) << damaged.output;
}

TEST(ListCommand, ABoardKeptInLowerCaseIsListed) {
  run_fixture::BoardRun run;
  run.write_message("Hello\r\n");
  ASSERT_EQ(run.varo("/T=ALL", 3).status, 0);
  // The same board with every name in lower case, as a copy from a case-blind disk may have it.
  std::filesystem::path lower = run.dir / "lower";
  // copy_file does not create directories, so mwork must exist before the loop.
  std::filesystem::create_directories(lower / "mwork");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run.bbs_dir())) {
    // Directories are skipped; their names reach the copy as part of each file's relative path.
    if (!entry.is_regular_file()) continue;
    std::string relative = std::filesystem::relative(entry.path(), run.bbs_dir()).string();
    for (char& c : relative) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::copy_file(entry.path(), lower / relative);
  }
  // Proves that the posted message made it into the lower-case copy; two empty listings would
  // otherwise be equal as well.
  ASSERT_TRUE(testing_support::exists(lower / "mwork/m0003.hdr"));
  auto upper = run_process({VARO_LIST_BINARY, run.bbs_dir(), "3"}, run.dir.path());
  auto listed = run_process({VARO_LIST_BINARY, lower.string(), "3"}, run.dir.path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find("To:   ALL"), std::string::npos) << listed.output;
  // Both listings must be identical, so the letter case of the files leaves no trace in the
  // output.
  EXPECT_EQ(listed.output, upper.output);
}

TEST(ListCommand, BadArgumentsPrintUsage) {
  TempDir dir;
  // In turn: nothing at all, no conference, a conference that is no number, conference 0, and one
  // argument too many.
  for (auto args : {std::vector<std::string>{}, {"d"}, {"d", "x"}, {"d", "0"}, {"d", "2", "3"}}) {
    args.insert(args.begin(), VARO_LIST_BINARY);
    auto result = run_process(args, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("usage"), std::string::npos);
  }
}

TEST(ToolCommands, PreviewAndCheckSayWhenTheBoardGivesNoByteRegionLocks) {
  run_fixture::BoardRun run;
  run.write_message("hi\r\n");
  // Starts with the colon because each command puts its own name in front.
  const std::string said = ": no byte-range lock works in " + run.bbs_dir() + " (its file system gives none)";
  // The lambda gives preview_main the form with an int result that the host runs; check_main is
  // passed as it is. The two runs use different error codes, ENOLCK here and EINVAL below, and
  // both must be reported as a file system without locks.
  auto preview = no_locks_host::run([](int argc, char** argv) -> int { tools::preview_main(argc, argv); },
                                    {"varo-preview", "/F=Carla_Mendes", "/T=Ann_Lee", "/S=Hi", "0", "1", "msg.txt"},
                                    run.dir.path(), run.bbs_dir(), ENOLCK);
  // Missing locks are reported but do not make the command fail: the status stays 0, for the check
  // command as well.
  EXPECT_EQ(preview.status, 0) << preview.output;
  EXPECT_NE(preview.output.find("varo-preview" + said), std::string::npos) << preview.output;
  auto check = no_locks_host::run(tools::check_main, {"varo-check", run.bbs_dir()}, run.dir.path(), run.bbs_dir(),
                                  EINVAL);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("varo-check" + said), std::string::npos) << check.output;
  for (const auto* result : {&preview, &check})
    EXPECT_EQ(result->output.find(no_locks_host::kFirstWriteMark), std::string::npos) << "they write nothing";
}

}  // namespace
