// What users hand the program arrives whole: a letter, a list or VARO.CFG
// saved with a byte-order mark, names as long as a user record holds, and
// one count of the recipients that reach nobody, the same in varo and
// varo-preview. Each through the real binaries on a sample board.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bbsdata/texts.h"
#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;
using testing_support::read_file;
using testing_support::write_file;

const std::string kMark = "\xEF\xBB\xBF";

std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

std::string summary_line(const std::string& output) {
  std::size_t at = output.find(" posted into conference ");
  if (at == std::string::npos) return output;
  at = output.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  return output.substr(at, output.find('\n', at) - at);
}

// The preview's summary from its not-found line on, to the next count.
std::string preview_not_found(const std::string& output) {
  std::size_t at = output.find("  recipients not found among the users: ");
  if (at == std::string::npos) return output;
  std::size_t end = output.find("\n  conference ", at);
  end = end == std::string::npos ? output.find("Nothing was written.", at) : end + 1;
  return output.substr(at, end - at);
}

TEST(ByteOrderMark, IsDroppedAtTheStartOfTheLetterTheListAndTheConfiguration) {
  struct Case {
    const char* name;
    std::string letter;
    std::string list;            // "": a /T=#3 run
    bool marked_config = false;  // VARO.CFG begins with a mark
    std::string first_line;      // of the first message posted
    std::string first_to;
    int not_found = 0;
    std::string shown = "";      // the first line in the preview, when not first_line
  } cases[] = {
      {"letter", kMark + "Hello @FIRST@\r\n", "", false, "Hello Ann", "Ann Lee"},
      {"letter in UTF-8", kMark + "Caf\xc3\xa9 for @FIRST@\r\n", "", false, "Caf\x82 for Ann", "Ann Lee", 0,
       "Caf\xc3\xa9 for Ann"},
      // Anywhere else the bytes are text: a character with no code page 437 form.
      {"mark inside the letter", "Hi" + kMark + "\r\n", "", false, "Hi?", "Ann Lee"},
      {"list", "Hello @FIRST@\r\n", kMark + "Ann Lee\r\nJohn Smith\r\n", false, "Hello Ann", "Ann Lee"},
      {"mark on a later line of the list", "Hello @FIRST@\r\n", "Ann Lee\r\n" + kMark + "John Smith\r\n", false,
       "Hello Ann", "Ann Lee", 1},
      {"configuration", "Hello @FIRST@\r\n", "", true, "Hello Ann", "Ann Lee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message(c.letter);
    if (!c.list.empty()) write_file(run.path("list.txt"), c.list);
    if (c.marked_config) {
      // First a statement of 78 characters, nearly as long as a line is
      // read at once (79): the mark must not take three of them.
      std::string path = run.dir.path() + "/";
      while (path.size() + 5 < 64) path += "./";
      path += std::string(64 - 3 - path.size(), '/') + "bbs";
      ASSERT_EQ(path.size(), 64u);
      tools::SampleConfig first = run.config;
      first.tribbs_path = path;
      tools::write_sample_config(run.dir.path(), first);
      std::string config = read_file(run.path("VARO.CFG"));
      const std::string statement = "[TRIBBS_PATH=" + path + "]\r\n";
      config.erase(config.find(statement), statement.size());
      write_file(run.path("VARO.CFG"), kMark + statement + config);
    }
    const std::string to = c.list.empty() ? "/T=#3" : "/B=list.txt";
    const std::string not_found = std::to_string(c.not_found);
    auto preview = run.varo(to, 1, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
    ASSERT_EQ(preview.status, 0) << preview.output;
    EXPECT_NE(preview.output.find("\n\n" + (c.shown.empty() ? c.first_line : c.shown) + "\n"), std::string::npos)
        << preview.output;
    EXPECT_NE(preview.output.find("recipients not found among the users: " + not_found + "\n"), std::string::npos)
        << preview.output;
    auto result = run.varo(to, 1);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(summary_line(result.output).find("; " + not_found + " recipient"), std::string::npos) << result.output;
    auto posted = run.messages(1);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].to, c.first_to);
    ASSERT_FALSE(posted[0].lines.empty());
    EXPECT_EQ(posted[0].lines[0], c.first_line);
    // The user's letter is never written.
    EXPECT_EQ(run.message(), c.letter);
  }
}

tools::SampleUser user_named(const std::string& name, std::int16_t level = 40) {
  tools::SampleUser u;
  u.name = name;
  u.city = "Far Harbour";
  u.security_level = level;
  return u;
}

// A name of the length given, from the words of the start.
std::string name_of(std::size_t length, const std::string& start) {
  std::string name = start;
  while (name.size() < length) name += name.size() % 7 == 6 ? ' ' : static_cast<char>('a' + name.size() % 26);
  return name.substr(0, length);
}

// A user record holds a name of 60 characters: such a name is a sender and
// a recipient in every mode; a 61st character is refused before anything
// is read or posted, never cut to the user whose name is its first 60.
TEST(LongNames, NamesToSixtyCharactersWorkAndLongerOnesAreRefused) {
  const std::string name40 = name_of(40, "Maximiliana Wolkenstein ");
  const std::string name60 = name_of(60, "Bartholomew Fitzwilliam ");
  const std::string name61 = name60 + "z";
  struct Case {
    const char* name;
    std::string from, to, list;
    std::vector<std::string> posted_to;  // every message is from the /F= name
    std::string refusal;                 // on standard output, for a refused run
  } cases[] = {
      {"40 to 60, by name", name40, "/T=" + underscored(name60), "", {name60}},
      {"60 to 40, by name in another case", name60, "/T=" + underscored(bbsdata::upper_ascii(name40)), "", {name40}},
      {"60 to a list", name60, "/B=list.txt", name40 + "\r\n" + name60 + "\r\n", {name40, name60}},
      {"60 to a record number", name60, "/T=#2", "", {name40}},
      {"40 to a level", name40, "/L=40", "", {name40, name60}},
      {"a 61-character recipient", name40, "/T=" + underscored(name61), "", {},
       "Error !\nTo name longer than 60 characters : " + underscored(name61) + "\n\n"},
      {"a 61-character sender", name61, "/T=#3", "", {},
       "Error !\nFrom name longer than 60 characters : " + underscored(name61) + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    tools::rewrite_users(run.board, {user_named("Carla Mendes", 255), user_named(name40), user_named(name60)});
    run.write_message("Dear @USER@\r\n");
    if (!c.list.empty()) write_file(run.path("list.txt"), c.list);
    const std::string from = "/F=" + underscored(c.from);
    const int sender = c.from == name40 ? 2 : 3;
    const std::int32_t sent = run.messages_posted(sender);
    const std::int16_t waiting40 = run.messages_waiting(2, 1), waiting60 = run.messages_waiting(3, 1);

    for (const char* binary : {VARO_PREVIEW_BINARY, VARO_BINARY}) {
      SCOPED_TRACE(binary);
      auto result = run.varo(c.to, 1, "", from, "0", binary);
      if (!c.refusal.empty()) {
        EXPECT_EQ(result.status, 255) << result.output;
        EXPECT_NE(result.output.find(c.refusal), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(std::string(binary == std::string(VARO_BINARY) ? "varo" : "varo-preview") +
                                     ": " + (c.from == name61 ? "from" : "to") + " name of 61 characters refused"),
                  std::string::npos)
            << result.output;
        continue;
      }
      ASSERT_EQ(result.status, 0) << result.output;
      if (binary == std::string(VARO_PREVIEW_BINARY)) {
        for (const std::string& to : c.posted_to)
          EXPECT_NE(result.output.find("From: " + c.from + "\nTo:   " + to + "\n"), std::string::npos)
              << result.output;
        EXPECT_NE(result.output.find("recipients not found among the users: 0\n"), std::string::npos);
      } else {
        EXPECT_NE(summary_line(result.output).find("; 0 recipients not found among the users;"), std::string::npos)
            << result.output;
      }
    }
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), c.posted_to.size());
    for (std::size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].from, c.from);
      EXPECT_EQ(posted[i].to, c.posted_to[i]);
      ASSERT_FALSE(posted[i].lines.empty());
      EXPECT_EQ(posted[i].lines[0], "Dear " + c.posted_to[i]) << "the recipient's own record";
    }
    // The sender's and the recipients' counters, found through the indexes.
    if (c.refusal.empty()) { EXPECT_EQ(run.messages_posted(sender), sent + static_cast<std::int32_t>(posted.size())); }
    EXPECT_EQ(run.messages_waiting(2, 1), waiting40 + std::count(c.posted_to.begin(), c.posted_to.end(), name40));
    EXPECT_EQ(run.messages_waiting(3, 1), waiting60 + std::count(c.posted_to.begin(), c.posted_to.end(), name60));
    const std::string log = testing_support::exists(run.path("varo.log")) ? run.log() : "";
    if (!posted.empty()) { EXPECT_NE(log.find("MAIL FROM : " + c.from + "\r\n"), std::string::npos) << log; }
    if (!c.refusal.empty()) {
      EXPECT_EQ(log.find("MAIL FROM"), std::string::npos) << log;
      EXPECT_NE(log.find("name longer than 60 characters >> " + underscored(name61)), std::string::npos) << log;
    }
  }
}

// A list path longer than its field is refused, never cut to the path of
// another list beside it.
TEST(LongNames, AListPathLongerThanItsFieldIsRefusedNotCut) {
  const std::string path = std::string(124, 'l') + ".txt";  // 128 characters
  BoardRun run;
  run.write_message("Dear @USER@\r\n");
  write_file(run.path(path), "Carla Mendes\r\n");
  write_file(run.path(path.substr(0, 127)), "Carla Mendes\r\n");
  for (const char* binary : {VARO_PREVIEW_BINARY, VARO_BINARY}) {
    SCOPED_TRACE(binary);
    auto result = run.varo("/B=" + path, 1, "", "/F=Carla_Mendes", "0", binary);
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find("Error !\nBroad File path longer than 127 characters : " + path + "\n\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("list path of 128 characters refused"), std::string::npos) << result.output;
  }
  EXPECT_TRUE(run.messages(1).empty());
}

// Whether a recipient is found is decided once, for both programs: an alias
// reaches its user (the BBS shows the message to the user behind it); a
// stranger, and a /T= name that no user record carries, reach nobody. The
// letter to an alias is filled from its user's record, the stranger's from
// nobody's.
TEST(RecipientsNotFound, VaroAndThePreviewCountTheSame) {
  struct Case {
    const char* name;
    std::string to;
    std::string list;
    int not_found;
    std::string listed;                  // the preview's names
    std::vector<std::string> greetings;  // each posted letter's first line
  } cases[] = {
      {"two aliases and a stranger", "/B=list.txt", "Annie\r\nDez\r\nNobody Here\r\n", 1, "    Nobody Here\n",
       {"Hi Ann", "Hi Desmond", "Hi "}},
      {"a real name, an alias in another case", "/B=list.txt", "Ann Lee\r\nJOHNNY B\r\n", 0, "", {"Hi Ann", "Hi John"}},
      {"an alias as /T=: no record carries it, nothing is posted", "/T=Annie", "", 1, "    ANNIE\n", {}},
      {"everybody", "/T=ALL", "", 0, "", {"Hi "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message("Hi @FIRST@\r\n");
    if (!c.list.empty()) write_file(run.path("list.txt"), c.list);
    auto preview = run.varo(c.to, 1, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
    ASSERT_EQ(preview.status, 0) << preview.output;
    EXPECT_EQ(preview_not_found(preview.output),
              "  recipients not found among the users: " + std::to_string(c.not_found) + "\n" + c.listed);
    auto result = run.varo(c.to, 1);
    // A /T= name that is no user's posts nothing: status 2.
    ASSERT_EQ(result.status, c.to[1] == 'T' && c.not_found > 0 ? 2 : 0) << result.output;
    const std::string counted = std::to_string(c.not_found) + (c.not_found == 1 ? " recipient" : " recipients");
    EXPECT_NE(summary_line(result.output).find("; " + counted + " not found among the users;"), std::string::npos)
        << result.output;
    std::vector<std::string> greetings;
    for (const auto& posted : run.messages(1)) greetings.push_back(posted.lines.at(0));
    EXPECT_EQ(greetings, c.greetings);
    if (!c.greetings.empty()) {
      EXPECT_NE(preview.output.find("\n\n" + c.greetings[0] + "\n"), std::string::npos) << preview.output;
    }
  }
}

}  // namespace
