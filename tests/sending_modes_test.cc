// Every recipient form run end to end on a sample board: who gets a message,
// under which name, with whose record behind the placeholders, and what the
// counters, the log and the message file show afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "run_fixture.h"
#include "platform/pause.h"

namespace {

using run_fixture::BoardRun;

// The message file shows whose record was loaded for each message.
const std::string kCard = "@USER@|@CITY@|@PHONE@|@SECURITY@\r\n";

// One expected message, in the order the run posts them. The user number counts records from 1, so
// 2 means the second user of the board as it stands after the case's setup.
struct Expect {
  std::string to;
  int user;  // whose record fills the placeholders; 0 for the empty record
};

// One row of a test table. Rows are filled by position, so the order of the fields matters, and a
// row that needs a setup has to spell out the status and the text before it.
struct Case {
  const char* name;
  std::string to;
  std::vector<Expect> posted;
  std::string mode_text;            // of every log entry
  int status = 0;
  std::string says;                 // in the output of a refused run
  std::function<void(BoardRun&)> setup;
};

// Gives the first line that kCard turns into once the given user's record is loaded. It reads
// board.users, so a setup that replaces the user file must leave that list in step with it. The
// empty record gives three empty fields and level 0, hence "|||0".
std::string card(const BoardRun& run, int user) {
  if (user == 0) return "|||0";
  const tools::SampleUser& u = run.board.users.at(static_cast<std::size_t>(user - 1));
  return u.name + "|" + u.city + "|" + u.phone + "|" + std::to_string(u.security_level);
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Puts a name at the start of a node's 4096-byte record and zeroes the rest. Nodes count from 1,
// so node 2 begins at byte 4096. Exactly one record is replaced, which leaves the file's length
// and the other nodes alone.
void write_node_user(BoardRun& run, int node, const std::string& name) {
  std::string whoson = run.board_bytes("MWORK\\WHOSON.DAT");
  std::string record(4096, '\0');
  record.replace(0, name.size(), name);
  whoson.replace(static_cast<std::size_t>(node - 1) * 4096, 4096, record);
  run.put_board_bytes("MWORK\\WHOSON.DAT", whoson);
}

// The program runs as a process of its own and reads VARO.CFG, so changing the config in memory
// has no effect until it is written out.
void set_node(BoardRun& run, const std::string& node) {
  run.config.node_number = node;
  run.write_config();
}

// Runs one case on a fresh board (conference 3, no signature line) and
// checks the messages, the counters, the log and the message file.
void check(const Case& c) {
  SCOPED_TRACE(std::string(c.name) + " " + c.to);
  BoardRun run;
  // The setup comes first because it may replace the user file or the configuration; the counters
  // read below must describe the board the run will find.
  if (c.setup) c.setup(run);
  run.write_message(kCard);
  // The default sender is Carla Mendes, and her counter is read from record 1. With an empty user
  // file there is no such record to read, so her counter is then left out of the checks.
  const bool sender_is_user = !run.board.users.empty() && run.board.users[0].name == "Carla Mendes";
  const std::int32_t sender_before = sender_is_user ? run.messages_posted(1) : 0;
  const std::int16_t today_before = run.messages_today();

  auto result = run.varo(c.to, 3);
  EXPECT_EQ(result.status, c.status) << result.output;
  if (!c.says.empty()) { EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output; }
  // A refusal is no mailing that stopped part way.
  if (c.status == 255) { EXPECT_EQ(result.output.find("part way"), std::string::npos) << result.output; }
  auto posted = run.messages(3);
  // The loop below indexes both lists with i, so a different length has to end the check here.
  // This leaves only this function, and the table's remaining cases still run.
  ASSERT_EQ(posted.size(), c.posted.size());
  std::map<int, int> per_user;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].to, c.posted[i].to) << i;
    ASSERT_FALSE(posted[i].lines.empty());
    EXPECT_EQ(posted[i].lines[0], card(run, c.posted[i].user)) << i;
    // Mail to ALL or to a name the board doesn't know has no user record, and so no waiting
    // counter to compare.
    if (c.posted[i].user != 0) ++per_user[c.posted[i].user];
  }
  const auto n = static_cast<int>(posted.size());
  EXPECT_EQ(run.messages_today(), today_before + n);
  if (sender_is_user) { EXPECT_EQ(run.messages_posted(1), sender_before + n); }
  // The count is compared directly, not as a difference from an earlier reading, so it relies on
  // nobody having mail waiting in conference 3 on the fresh board.
  for (auto [user, count] : per_user) EXPECT_EQ(run.messages_waiting(user, 3), count) << user;
  // The trailing space and line end make the whole mode text match, not just its beginning. Rows
  // that post nothing have no mode text, so they skip this; the next check still shows that they
  // logged no mail.
  if (n > 0) { EXPECT_EQ(count_of(run.log(), "MODE      : " + c.mode_text + " \r\n"), static_cast<std::size_t>(n)); }
  EXPECT_EQ(count_of(run.log(), "MAIL FROM : "), static_cast<std::size_t>(n));
  EXPECT_EQ(run.message(), kCard);
  EXPECT_TRUE(run.temporaries_gone());
}

TEST(SendingModes, EveryRecipientFormPostsToItsUsersWithTheirRecordLoaded) {
  const std::string over_range = "xxx is greater than the total number of your users OR null ...";
  // Three endings without a message are told apart: a level nobody has ends with status 0, an
  // unknown name with 2, and a refused form with 255. The two wrapping numbers are 65536 + 3 and
  // 4294967296 + 3; cut to 16 or 32 bits, either would reach Ann Lee, and they are refused with
  // different texts.
  const Case cases[] = {
      {"first match, addressed as stored", "/T=john_smith", {{"John Smith", 2}}, "TO MODE"},
      {"nobody of that name", "/T=Jane_Doe", {}, "", 2, "no user named JANE DOE on the board in "},
      {"all", "/T=ALL", {{"ALL", 0}}, "ALL MODE"},
      {"all in any case", "/T=aLl", {{"ALL", 0}}, "ALL MODE"},
      {"first record", "/T=#1", {{"Carla Mendes", 1}}, "NUMERO MODE"},
      {"last record", "/T=#12", {{"Rosa Delgado", 12}}, "NUMERO MODE"},
      {"beyond the last record", "/T=#13", {}, "", 255, over_range},
      {"record 0", "/T=#0", {}, "", 255, "Error in /TO=#xxx parameter !"},
      {"negative record", "/T=#-1", {}, "", 255, over_range},
      {"a number that 16 bits would wrap to record 3", "/T=#65539", {}, "", 255, over_range},
      {"a number that 32 bits would wrap to record 3", "/T=#4294967299", {}, "", 255,
       "no user number 4294967299 on the board in "},
      {"no number at all", "/T=#abc", {}, "", 255, "no user number abc on the board in "},
      {"level", "/L=20", {{"John Smith", 2}, {"Ann Lee", 3}, {"Priya Raman", 6}, {"Gus Halvorsen", 9}}, "LEVEL MODE"},
      {"level nobody has", "/L=77", {}, ""},
      {"broadcast list, addressed as written",
       "/B=list.txt",
       {{"Ann Lee", 3}, {"Bob Roe", 0}, {"priya raman", 6}, {"john smith ", 0}},
       "BROAD MODE",
       0,
       "",
       [](BoardRun& r) { testing_support::write_file(r.path("list.txt"), "Ann Lee\r\nBob Roe\r\npriya raman\r\njohn smith \r\n"); }},
      {"broadcast list that cannot be opened", "/B=nolist.txt", {}, "", 255, "Can't Open Broad File : nolist.txt"},
      {"broadcast form without a list", "/B=", {}, "", 255, "varo: cannot open the list: /B= names no file\n"},
      {"current user", "/T=@USER", {{"John Smith", 2}}, "NEW / CURRENT MODE"},
      {"new user", "/T=@NEW", {{"John Smith", 2}}, "NEW / CURRENT MODE"},
      {"node user who is no user of the board",
       "/T=@U",
       {{"Stranger Danger", 0}},
       "NEW / CURRENT MODE",
       0,
       "",
       [](BoardRun& r) { write_node_user(r, 1, "Stranger Danger"); }},
      {"node 0", "/T=@USER", {}, "", 255, "NODE_NUMBER", [](BoardRun& r) { set_node(r, "0"); }},
      {"node beyond WHOSON.DAT", "/T=@NEW", {}, "", 255, "NODE_NUMBER", [](BoardRun& r) { set_node(r, "5"); }},
      {"no WHOSON.DAT", "/T=@USER", {}, "", 255, "NODE_NUMBER",
       [](BoardRun& r) { std::filesystem::remove(r.board_path("MWORK\\WHOSON.DAT")); }},
      {"birthday today", "/D=USER", {{"Gus Halvorsen", 9}}, "DATE / (User) MODE"},
      // Forms that choose no mode: the run ends normally without a message.
      {"@ and another letter", "/T=@x", {}, "", 255, "the To form /T=@x chooses no recipient"},
      {"@new in lower case", "/T=@new", {}, "", 255, "the To form /T=@new chooses no recipient"},
      {"date form in lower case", "/D=user", {}, "", 255, "the To form /D=user chooses no recipient"},
      // Forms the parser refuses: the usage screen.
      {"unknown form", "/X=foo", {}, "", 255, "Usage is : VARO"},
      {"lower-case form letter", "/t=ALL", {}, "", 255, "Usage is : VARO"},
      {"one character", "/", {}, "", 255, "Usage is : VARO"},
  };
  for (const Case& c : cases) check(c);
}

// The birth date of someone born `days` after today's month and day.
std::string birth_date_in(int days) {
  platform::LocalTime now = platform::local_now();
  std::tm day{};
  day.tm_year = now.year - 1900;
  day.tm_mon = now.month - 1;
  // The day may fall outside the month here; mktime below carries it over. January 31 plus 6 is
  // January 37, which becomes February 6, and day 0 becomes the last day of the month before.
  day.tm_mday = now.day + days;
  // At noon, a one-hour shift for daylight saving can't move the result to another date.
  day.tm_hour = 12;
  std::mktime(&day);
  char text[32];
  // Month first, then day. The year 80 is a leap year, so 02-29-80 is a real date when the test
  // runs on or near February 29.
  std::snprintf(text, sizeof text, "%02d-%02d-80", day.tm_mon + 1, day.tm_mday);
  return text;
}
std::string today_birth_date() { return birth_date_in(0); }

// The phone is built from the city, so two users who share a name still give different cards.
tools::SampleUser user(const std::string& name, const std::string& city, const std::string& birth = "01-01-70") {
  tools::SampleUser u;
  u.name = name;
  u.city = city;
  u.phone = "555-" + city;
  u.birth_date = birth;
  u.security_level = 20;
  return u;
}

TEST(SendingModes, EdgesOfTheUserFile) {
  // Turns a list of users into a setup for a case. The lambda keeps its own copy of the list, as
  // it runs long after the argument is gone.
  auto cast = [](std::vector<tools::SampleUser> users) {
    return [users](BoardRun& r) { tools::rewrite_users(r.board, users); };
  };
  const std::string long_name = "Aurelia Constance Vandermeer-Blackwood Junior";  // over 30
  // Records 2 and 4 differ only in case, so both fit the name asked for. The card must show
  // Kestrel, not Greyhaven, which proves that the first one was taken.
  const auto two_johns = cast({user("Carla Mendes", "Port"), user("John Smith", "Kestrel"), user("Ann Lee", "Alder"),
                               user("JOHN SMITH", "Greyhaven")});
  const auto nobody = cast({});
  // Records 1 and 4 both have their birthday today, but only the first is expected to get mail:
  // the empty name in record 3 stops the scan before Gus Halvorsen.
  const auto third_empty = cast({user("Carla Mendes", "Port", today_birth_date()), user("Ann Lee", "Alder"),
                                 user("", "Nowhere"), user("Gus Halvorsen", "Salt", today_birth_date())});
  const auto long_names = cast({user("Carla Mendes", "Port"), user(long_name, "Faraway")});
  // The offsets -1 and 7 lie just outside the week, 0 and 6 on its edges. The three who qualify
  // stand in the file with offsets 6, 0 and 3, so posting in date order would fail the case.
  const auto week_cast = cast({user("Carla Mendes", "Port", birth_date_in(-1)), user("Ann Lee", "Alder", birth_date_in(6)),
                               user("John Smith", "Kestrel", birth_date_in(7)), user("Gus Halvorsen", "Salt", today_birth_date()),
                               user("Priya Raman", "Bay", birth_date_in(3))});
  const Case cases[] = {
      {"two users of the same name", "/T=John_Smith", {{"John Smith", 2}}, "TO MODE", 0, "", two_johns},
      {"empty user file, name", "/T=John_Smith", {}, "", 2, "no user named JOHN SMITH", nobody},
      {"empty user file, level", "/L=20", {}, "", 0, "", nobody},
      {"empty user file, birthday", "/D=USER", {}, "", 0, "", nobody},
      {"empty user file, record", "/T=#1", {}, "", 255, "Error in /TO=#xxx parameter !", nobody},
      {"empty user file, all", "/T=ALL", {{"ALL", 0}}, "ALL MODE", 0, "", nobody},
      {"empty user file, list", "/B=list.txt", {{"Ann Lee", 0}}, "BROAD MODE", 0, "",
       [](BoardRun& r) {
         tools::rewrite_users(r.board, {});
         testing_support::write_file(r.path("list.txt"), "Ann Lee\n");
       }},
      {"third record with an empty name ends the birthday scan", "/D=USER", {{"Carla Mendes", 1}},
       "DATE / (User) MODE", 0, "", third_empty},
      {"the week from today, in the user file's order", "/D=WEEK", {{"Ann Lee", 2}, {"Gus Halvorsen", 4}, {"Priya Raman", 5}},
       "DATE / (User) MODE", 0, "", week_cast},
      {"a name longer than 30 in the list", "/B=list.txt", {{long_name, 2}}, "BROAD MODE", 0, "",
       [=](BoardRun& r) {
         long_names(r);
         testing_support::write_file(r.path("list.txt"), long_name + "\n");
       }},
  };
  for (const Case& c : cases) check(c);
}

TEST(SendingModes, AUserFileBeyond32767RecordsIsScannedToItsEnd) {
  const int count = 33000;
  BoardRun run(run_fixture::small_board(count));
  std::string users = run.board_bytes("MWORK\\USERS.DAT");
  // Changes the last record in place, through a view of the string's own bytes: record 33000
  // starts at 32999 * 1024. Level 99 is what /L=99 looks for below.
  bbsdata::put_i16(run_fixture::as_bytes(users).subspan(static_cast<std::size_t>(count - 1) * 1024, 1024), 408, 99);
  run.put_board_bytes("MWORK\\USERS.DAT", users);
  // TOTALUSERS keeps its 16-bit form.
  run.write_message("@USER@ of @TOTALUSERS@\r\n");
  // The last user is reached in three ways, by level, by record number and by name. Exactly three
  // messages in all also shows that the level matched nobody else.
  ASSERT_EQ(run.varo("/L=99", 3).status, 0);
  ASSERT_EQ(run.varo("/T=#33000", 3).status, 0);
  const std::string last = run.board.users.back().name;
  std::string last_form = last;
  std::replace(last_form.begin(), last_form.end(), ' ', '_');
  ASSERT_EQ(run.varo("/T=" + last_form, 3).status, 0);
  auto posted = run.messages(3);
  ASSERT_EQ(posted.size(), 3u);
  for (const auto& m : posted) {
    EXPECT_EQ(m.to, last);
    // 33000 doesn't fit in a signed 16-bit number and shows as 33000 - 65536 = -32536.
    EXPECT_EQ(m.lines.at(0), last + " of -32536");
  }
  EXPECT_EQ(run.messages_waiting(count, 3), 3);
}

}  // namespace

namespace {

TEST(BroadcastList, ASenderOnTheListSeesTheCountsOfTheEarlierPostings) {
  BoardRun run;
  run.write_message("@USER@ has posted @MESSAGES@\r\n");
  testing_support::write_file(run.path("list.txt"), "Ann Lee\r\nCarla Mendes\r\nJohn Smith\r\nCarla Mendes\r\n");
  // Read before the run, as each of the four messages raises the sender's own counter, whoever it
  // goes to.
  const std::int32_t before = run.messages_posted(1);
  auto result = run.varo("/B=list.txt", 3);
  ASSERT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(3);
  ASSERT_EQ(posted.size(), 4u);
  // The placeholder is filled before the message itself is counted. Carla Mendes is second on the
  // list, so she sees one earlier posting; in fourth place she sees three, and only after the run
  // does the counter stand at four more.
  EXPECT_EQ(posted[1].lines[0], "Carla Mendes has posted " + std::to_string(before + 1));
  EXPECT_EQ(posted[3].lines[0], "Carla Mendes has posted " + std::to_string(before + 3));
  EXPECT_EQ(run.messages_posted(1), before + 4);
}

}  // namespace
