// varo-preview against the real program: on a sample board, what the preview
// lists is what a run of varo with the same command line then posts, and the
// preview leaves every file as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "test_support.h"
#include "tools/message_base.h"
#include "tools/sample_board.h"

namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

using testing_support::snapshot;

// The names of the files that differ, appeared or went between two snapshots.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    if (found == after.end()) out += "removed " + name + "\n";
    else if (found->second != bytes) out += "changed " + name + "\n";
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += "created " + name + "\n";
  return out;
}

// The listing with the date and time of each header line dropped: the
// preview and the run that follows it need not fall in the same minute.
std::string without_dates(const std::string& listing) {
  std::istringstream in(listing);
  std::string out, line, previous;
  while (std::getline(in, line)) {
    if (previous.rfind("Conference ", 0) == 0 && !line.empty() && line[0] == '#') {
      std::size_t gap = line.find("  ");
      if (gap != std::string::npos && line.size() >= gap + 16) line.erase(gap, 16);
    }
    out += line + "\n";
    previous = line;
  }
  return out;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// One line per placeholder keyword.
std::string every_placeholder() {
  std::vector<std::string> lines = {"Dear @FIRST@,"};
  for (const char* keyword :
       {"ALIAS", "BBSSTARTDATE", "BIRTHDATE", "BOARDNAME", "CALLS", "CALLSTODAY", "CITY", "DOWNLOADS", "FIRST",
        "KDOWNLOADED", "KUPLOADED", "LASTDATEON", "LASTFILECHECK", "LASTTIMEON", "MESSAGES", "MESSAGESTODAY",
        "NODE", "ORIGINAL", "PHONE", "SECURITY", "SYSTEMCALLS", "SYSTEMCALLSTODAY", "SUBSCRIPTIONDATE", "TIMELEFT",
        "TOTALCONFERENCES", "TOTALFILEAREAS", "TOTALNODES", "TOTALUSERS", "UPLOADS", "UPLOADSTODAY", "USER",
        "DOWNLOADSTODAY", "EXTRAFILE"})
    lines.push_back(std::string(keyword) + " = [@" + keyword + "@]");
  lines.push_back("Unknown @NOSUCH@ and @@ and @user@.");
  return crlf_lines(lines);
}

std::string two_hundred_lines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 200; ++i) lines.push_back("Line " + std::to_string(i) + " for @FIRST@");
  return crlf_lines(lines);
}

std::string long_lines() {
  return crlf_lines({std::string(100, 'x'),
                     "Hello @USER@ " + std::string(87, '-'),
                     std::string(40, 'y') + " " + std::string(59, 'z')});
}

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  std::string message;                 // letter.txt
  std::string broadcast;               // list.txt, when the case uses one
  std::string dont_add_reg;
  std::string mode_text;
  std::size_t messages;
  std::vector<std::string> not_found;
};

const std::string kLetter = crlf_lines({"Hi @FIRST@ (@SECURITY@), message @MESSAGESTODAY@ today.", "", "Bye."});

std::vector<Case> cases() {
  return {
      {"one user by name, private, every placeholder", {"/F=The_Sysop", "/T=ann_lee", "/S=All_of_them", "1", "1",
        "letter.txt"}, every_placeholder(), "", "", "TO MODE", 1, {}},
      {"ALL", {"/F=The_Sysop", "/T=all", "/S=News", "0", "2", "letter.txt"}, every_placeholder(), "", "",
       "ALL MODE", 1, {}},
      {"user number", {"/F=Carla_Mendes", "/T=#5", "/S=Hello", "0", "1", "letter.txt"}, kLetter, "", "",
       "NUMERO MODE", 1, {}},
      {"security level", {"/F=The_Sysop", "/L=20", "/S=Level_20", "0", "1", "letter.txt"}, kLetter, "", "",
       "LEVEL MODE", 4, {}},
      // Gus Halvorsen is the last user of level 20: his letter shows the
      // three messages he has posted by then.
      {"security level, the sender among the recipients",
       {"/F=Gus_Halvorsen", "/L=20", "/S=Level_20", "0", "1", "letter.txt"},
       crlf_lines({"Hi @FIRST@, you have posted @MESSAGES@ messages."}), "", "", "LEVEL MODE", 4, {}},
      {"broadcast list with a non-user",
       {"/F=The_Sysop", "/B=list.txt", "/S=List", "0", "1", "letter.txt"}, kLetter,
       "Owen McBride\r\nNobody Here\r\nann lee\r\n", "", "BROAD MODE", 3, {"Nobody Here"}},
      {"user on the node, upload name", {"/F=The_Sysop", "/T=@USER", "/S=Thanks", "0", "1", "letter.txt",
        "C:\\FILES\\NEW\\Report.ZIP"}, every_placeholder(), "", "", "NEW / CURRENT MODE", 1, {}},
      {"birthday", {"/F=The_Sysop", "/D=USER", "/S=Happy_birthday", "0", "1", "letter.txt"}, kLetter, "", "",
       "DATE / (User) MODE", 1, {}},
      {"long lines", {"/F=The_Sysop", "/T=#2", "/S=Long", "0", "1", "letter.txt"}, long_lines(), "", "",
       "NUMERO MODE", 1, {}},
      {"200 lines", {"/F=The_Sysop", "/T=#3", "/S=Many", "0", "1", "letter.txt"}, two_hundred_lines(), "", "",
       "NUMERO MODE", 1, {}},
      {"conference without signature", {"/F=The_Sysop", "/T=#4", "/S=Quiet", "0", "3", "letter.txt"}, kLetter,
       "", "5,3", "NUMERO MODE", 1, {}},
      {"NoCheck@", {"/F=The_Sysop", "/L=10", "/S=Raw", "0", "1", "letter.txt", "nocheck@"}, every_placeholder(),
       "", "", "LEVEL MODE", 3, {}},
      {"UTF-8 message file", {"/F=The_Sysop", "/T=#6", "/S=Caf\xc3\xa9", "0", "1", "letter.txt"},
       crlf_lines({"Gr\xc3\xbc\xc3\x9f" "e, @FIRST@! Caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x82\xac",
                   "Fa\xc3\xa7" "ade \xc2\xbd \xce\xb1\xce\xb2 \xe6\x97\xa5"}),
       "", "", "NUMERO MODE", 1, {}},
  };
}

struct Board {
  TempDir dir;
  tools::SampleBoard board;
  std::string start = dir / "start";

  explicit Board(const Case& c) {
    tools::SampleBoardOptions options;
    options.full_size_index = false;
    board = tools::build_sample_board(dir / "bbs", options);
    testing_support::make_directory(start);
    tools::SampleConfig config;
    config.tribbs_path = board.directory;
    config.dont_add_reg = c.dont_add_reg;
    tools::write_sample_config(start, config);
    write_file(start + "/letter.txt", c.message);
    if (!c.broadcast.empty()) write_file(start + "/list.txt", c.broadcast);
  }

  testing_support::ProcessResult run(const char* binary, const Case& c) const {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    return run_process(argv, start);
  }
};

TEST(Preview, ListsWhatTheRunThenPostsAndWritesNothing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Board b(c);
    const int conference = std::stoi(c.arguments[4]);

    auto before = snapshot(b.dir.path());
    auto preview = b.run(VARO_PREVIEW_BINARY, c);
    ASSERT_EQ(preview.status, 0) << preview.output;
    EXPECT_EQ(changes(before, snapshot(b.dir.path())), "");

    auto run = b.run(VARO_BINARY, c);
    ASSERT_EQ(run.status, 0) << run.output;
    auto posted = tools::read_message_base(b.board.directory, conference);
    ASSERT_EQ(posted.size(), c.messages);

    std::string expected;
    for (const auto& message : posted)
      expected += "Conference " + std::to_string(conference) + ", " + c.mode_text + "\n" +
                  tools::format_message(message);
    std::size_t first = preview.output.find("Conference ");
    std::size_t summary = preview.output.find("\nSummary\n");
    ASSERT_NE(first, std::string::npos) << preview.output;
    ASSERT_NE(summary, std::string::npos) << preview.output;
    // The letters as the run posts them, each followed by the warnings it
    // gives: the same the run gives once each.
    std::string letters = preview.output.substr(first, summary + 1 - first), without;
    std::istringstream lines(letters);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  warning: ", 0) == 0) {
        EXPECT_NE(run.output.find("varo: warning: " + line.substr(11) + "\n"), std::string::npos)
            << line << "\n" << run.output;
        continue;
      }
      without += line + "\n";
    }
    EXPECT_EQ(without_dates(without), without_dates(expected));

    std::string not_found = "  recipients not found among the users: " + std::to_string(c.not_found.size()) + "\n";
    for (const std::string& name : c.not_found) not_found += "    " + name + "\n";
    EXPECT_NE(preview.output.find("\nSummary\n  messages: " + std::to_string(c.messages) + "\n" + not_found),
              std::string::npos)
        << preview.output.substr(summary);

    // A second preview, now that the log and the message base exist, changes
    // neither.
    before = snapshot(b.dir.path());
    EXPECT_EQ(b.run(VARO_PREVIEW_BINARY, c).status, 0);
    EXPECT_EQ(changes(before, snapshot(b.dir.path())), "");
  }
}

TEST(Preview, ReportsTheUtf8ConversionThatTheRunApplies) {
  Case c{"UTF-8", {"/F=The_Sysop", "/B=list.txt", "/S=Hi", "0", "1", "letter.txt"},
         crlf_lines({"Caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac"}), "Zo\xc3\xab Brandt\r\n", "", "BROAD MODE", 1, {}};
  Board b(c);
  const std::string letter = read_file(b.start + "/letter.txt");
  auto preview = b.run(VARO_PREVIEW_BINARY, c);
  ASSERT_EQ(preview.status, 0) << preview.output;
  EXPECT_NE(preview.output.find("Message file is UTF-8: text converted to code page 437\n"), std::string::npos);
  EXPECT_NE(preview.output.find("Broadcast list is UTF-8: names converted to code page 437\n"), std::string::npos);
  // The summary shows the converted name as the listing does, for the terminal.
  EXPECT_NE(preview.output.find("not found among the users: 1\n    Zo\xc3\xab Brandt\n"), std::string::npos)
      << preview.output;

  ASSERT_EQ(b.run(VARO_BINARY, c).status, 0);
  auto posted = tools::read_message_base(b.board.directory, 1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].to, "Zo\x89 Brandt");
  ASSERT_FALSE(posted[0].lines.empty());
  EXPECT_EQ(posted[0].lines[0], "Caf\x82 \xc4 EUR");  // what the code page lacks: its nearest text
  EXPECT_EQ(read_file(b.start + "/letter.txt"), letter);

  // A file that is not UTF-8 is code page 437 already: no conversion.
  write_file(b.start + "/letter.txt", "Caf\x82\r\n");
  write_file(b.start + "/list.txt", "Ann Lee\r\n");
  preview = b.run(VARO_PREVIEW_BINARY, c);
  ASSERT_EQ(preview.status, 0) << preview.output;
  EXPECT_EQ(preview.output.find("UTF-8"), std::string::npos) << preview.output;
  EXPECT_NE(preview.output.find("Caf\xc3\xa9\n"), std::string::npos) << preview.output;
}

TEST(Preview, ReadsTheMessageFileAsTheRunDoes) {
  Case c{"the message file", {"/F=The_Sysop", "/T=ALL", "/S=Hi", "0", "1", "letter.txt"}, "", "", "", "ALL MODE", 1, {}};
  Board b(c);
  // A NUL byte is dropped, as the run drops it.
  write_file(b.start + "/letter.txt", std::string("Hel\0lo\r\n", 8));
  auto shown = b.run(VARO_PREVIEW_BINARY, c);
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("\nHello\nBy VARO v2.00b3 \n"), std::string::npos) << shown.output;
  // What is not a regular file is refused at once, never waited for.
  std::filesystem::remove(b.start + "/letter.txt");
  ASSERT_EQ(mkfifo((b.start + "/letter.txt").c_str(), 0644), 0);
  auto refused = b.run(VARO_PREVIEW_BINARY, c);
  EXPECT_EQ(refused.status, 255);
  EXPECT_NE(refused.output.find("(a FIFO, not a text file)"), std::string::npos) << refused.output;
  // and the cause is said on standard error, as the run says it.
  const std::string cause = "varo-preview: cannot read the letter " + b.start + "/letter.txt: a FIFO, not a text file\n";
  EXPECT_NE(refused.output.find(cause), std::string::npos)
      << refused.output;
}

// The summary's counts are those the run then adds to the board: per
// recipient found (two letters for a name listed twice, in any case), none
// for a name that is no user's.
TEST(Preview, TheSummaryCountsWhatTheRunThenAdds) {
  run_fixture::BoardRun run;
  run.write_message("Hi @FIRST@\r\n");
  write_file(run.path("list.txt"), "Owen McBride\r\nann lee\r\nNobody Here\r\nOwen McBride\r\n");
  const int conference = 2;
  const std::int16_t owen = run.messages_waiting(11, conference), ann = run.messages_waiting(3, conference);
  const std::int32_t sent = run.messages_posted(1);
  const std::int16_t today = run.messages_today();
  auto preview = run.varo("/B=list.txt", conference, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
  ASSERT_EQ(preview.status, 0) << preview.output;
  const std::size_t summary = preview.output.find("\nSummary\n");
  ASSERT_NE(summary, std::string::npos) << preview.output;
  EXPECT_EQ(preview.output.substr(summary + 1),
            "Summary\n"
            "  messages: 4\n"
            "  recipients not found among the users: 1\n"
            "    Nobody Here\n"
            "  conference 2 message counter: 0 -> 4\n"
            "  messages today (system): +4\n"
            "  messages posted by Carla Mendes: +4\n"
            "  messages waiting for Owen McBride in conference 2: +2\n"
            "  messages waiting for ann lee in conference 2: +1\n"
            "Nothing was written.\n");

  auto result = run.varo("/B=list.txt", conference);
  ASSERT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(conference);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted.back().number, 4);
  EXPECT_EQ(run.messages_today(), today + 4);
  EXPECT_EQ(run.messages_posted(1), sent + 4);
  EXPECT_EQ(run.messages_waiting(11, conference), owen + 2);
  EXPECT_EQ(run.messages_waiting(3, conference), ann + 1);
}

// Whom the run counts as not found, the preview names, for every form that
// can miss: a /T= name no user has, and a list of strangers and users.
TEST(Preview, NamesTheRecipientsTheRunCountsAsNotFound) {
  struct Miss {
    const char* to;
    std::string list;
    std::string named;  // the preview's lines under its count
    int not_found;
  } cases[] = {
      {"/T=No_Body", "", "    NO BODY\n", 1},
      {"/T=ann_lee", "", "", 0},
      {"/B=list.txt", "Nobody Here\r\nann lee\r\nNo One\r\n", "    Nobody Here\n    No One\n", 2},
  };
  for (const Miss& c : cases) {
    SCOPED_TRACE(c.to);
    run_fixture::BoardRun run;
    run.write_message("Hi @FIRST@\r\n");
    if (!c.list.empty()) write_file(run.path("list.txt"), c.list);
    auto preview = run.varo(c.to, 1, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
    ASSERT_EQ(preview.status, 0) << preview.output;
    EXPECT_NE(preview.output.find("  recipients not found among the users: " + std::to_string(c.not_found) + "\n" +
                                  c.named),
              std::string::npos)
        << preview.output;
    // The run's closing line gives the same count (its status is the run's
    // own business).
    auto result = run.varo(c.to, 1);
    const std::string counted = std::to_string(c.not_found) + (c.not_found == 1 ? " recipient" : " recipients");
    EXPECT_NE(result.output.find("; " + counted + " not found among the users;"), std::string::npos) << result.output;
  }
}

}  // namespace
