// Placeholders: the expansion of one line, and the 33 values as a real run
// posts them for a recipient of the sample board.
#include "message/templates.h"

#include <gtest/gtest.h>

#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;

int keyword_index(const char* keyword) {
  for (int k = 0; k < message::kTemplateKeywordCount; ++k)
    if (std::string(message::template_keywords[static_cast<std::size_t>(k)]) == keyword) return k;
  return -1;
}

message::TemplateValues values_for_john() {
  message::TemplateValues v;
  v[static_cast<std::size_t>(keyword_index("FIRST"))] = "JOHN";
  v[static_cast<std::size_t>(keyword_index("USER"))] = "JOHN SMITH";
  v[static_cast<std::size_t>(keyword_index("CITY"))] = "PARIS";
  return v;
}

TEST(ExpandLine, ReplacesPlaceholdersFromLeftToRight) {
  const std::string a150(150, 'a'), b100(100, 'b');
  struct Case {
    std::string line, expanded;
  } cases[] = {
      {"Dear @FIRST@,\n", "Dear JOHN,\n"},
      {"@USER@\n", "JOHN SMITH\n"},
      {"@FIRST@ from @CITY@\n", "JOHN from PARIS\n"},
      {"x@first@y\n", "x y\n"},         // keywords are upper case
      {"x@@y\n", "x y\n"},              // the empty keyword
      {"Total @ 5\n", "Total @ 5\n"},  // no second @: kept as written, its line end included
      {"mail sysop@example.com @FIRST@\n", "mail sysop FIRST@\n"},  // a pair on the line: a keyword, then a lone @
      {"@FIRST@ at sysop@example.com\n", "JOHN at sysop@example.com\n"},
      {"@NOSUCH@@USER@\n", " JOHN SMITH\n"},
      {"no placeholder\n", "no placeholder\n"},
      // Longer than the old 80- and 127-byte limits, expanded whole.
      {a150 + "@USER@" + b100 + "@CITY@!\n", a150 + "JOHN SMITH" + b100 + "PARIS!\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(message::expand_line(c.line, values_for_john()), c.expanded) << c.line;
}

TEST(ExpandLine, LongValuesStayWholeAndSelfReproducingOnesEnd) {
  message::TemplateValues v = values_for_john();
  const std::string long_name(58, 'N');
  v[static_cast<std::size_t>(keyword_index("USER"))] = long_name;
  EXPECT_EQ(message::expand_line("<@USER@>\n", v), "<" + long_name + ">\n");
  // A value holding placeholders of its own is expanded again.
  v[static_cast<std::size_t>(keyword_index("ALIAS"))] = "@FIRST@ of @CITY@";
  EXPECT_EQ(message::expand_line("Hi @ALIAS@ and @FIRST@\n", v), "Hi JOHN of PARIS and JOHN\n");
  // One that reproduces itself is replaced by itself, leftmost first, until
  // the rounds run out (64 and one per @ of the line): the pass ends and the
  // line stands as it was.
  v[static_cast<std::size_t>(keyword_index("ALIAS"))] = "@ALIAS@";
  EXPECT_EQ(message::expand_line("Hi @ALIAS@ and @FIRST@\n", v), "Hi @ALIAS@ and @FIRST@\n");
  // One that grows is cut off by the same bound: 68 rounds, each adding "x".
  v[static_cast<std::size_t>(keyword_index("ALIAS"))] = "x@ALIAS@";
  EXPECT_EQ(message::expand_line("@ALIAS@ @FIRST@\n", v), std::string(68, 'x') + "@ALIAS@ @FIRST@\n");
}

TEST(ExpandLine, ACtrlZOrANulInAValueIsDroppedAndEndsNothing) {
  message::TemplateValues v = values_for_john();
  // Values made of the run's own texts might hold either; a record's field
  // a Ctrl-Z.
  v[static_cast<std::size_t>(keyword_index("PHONE"))] = std::string("12\x1A" "34\0" "56", 8);
  v[static_cast<std::size_t>(keyword_index("EXTRAFILE"))] = std::string("\0a\x1A", 3);
  EXPECT_EQ(message::expand_line("tel @PHONE@ file @EXTRAFILE@ for @FIRST@\n", v), "tel 123456 file a for JOHN\n");
}

std::string joined(const tools::PostedMessage& m) {
  std::string text;
  for (const std::string& line : m.lines) text += line + "|";
  return text;
}

TEST(TemplateValues, EveryKeywordIsFilledFromTheRecipientTheSystemRecordAndTheRun) {
  BoardRun run;
  run.config.node_number = "3";
  run.write_config();
  std::vector<tools::SampleUser> users = run.board.users;
  users[2].security_level = -7;  // Ann Lee, user 3
  tools::rewrite_users(run.board, users);
  const tools::SampleUser& ann = users[2];

  struct Value {
    const char* keyword;
    std::string text;
  } values[] = {
      {"ALIAS", ann.alias}, {"BBSSTARTDATE", "03-14-94"}, {"BIRTHDATE", ann.birth_date},
      {"BOARDNAME", "Harbour Light BBS"}, {"CALLS", std::to_string(ann.calls)}, {"CALLSTODAY", "0"},
      {"CITY", ann.city}, {"DOWNLOADS", "3"}, {"FIRST", "Ann"}, {"KDOWNLOADED", "285"}, {"KUPLOADED", "360"},
      {"LASTDATEON", ann.last_on.substr(0, 8)}, {"LASTFILECHECK", "01-15-25"}, {"LASTTIMEON", ann.last_on.substr(9)},
      {"MESSAGES", std::to_string(ann.messages_posted)}, {"MESSAGESTODAY", "3"}, {"NODE", "3"},
      {"ORIGINAL", "05-04-94"}, {"PHONE", ann.phone}, {"SECURITY", "-7"}, {"SYSTEMCALLS", "18342"},
      {"SYSTEMCALLSTODAY", "7"}, {"SUBSCRIPTIONDATE", "12-31-99"}, {"TIMELEFT", "33"},
      {"TOTALCONFERENCES", "6"}, {"TOTALFILEAREAS", "3"}, {"TOTALNODES", "4"},
      {"TOTALUSERS", std::to_string(users.size())}, {"UPLOADS", "3"}, {"UPLOADSTODAY", "1"}, {"USER", "Ann Lee"},
      {"DOWNLOADSTODAY", "4"}, {"EXTRAFILE", "report.zip"},
  };
  ASSERT_EQ(std::size(values), static_cast<std::size_t>(message::kTemplateKeywordCount));
  std::string file;
  for (const Value& v : values) file += std::string(v.keyword) + "=@" + v.keyword + "@\r\n";
  file += "Total @ 5\r\nBye\r\n";
  run.write_message(file);

  // Conference 3 gets no signature line.
  auto result = run.varo("/T=#3", 3, "C:\\FILES\\NEW\\Report.ZIP");
  ASSERT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(3);
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0].lines.size(), std::size(values) + 2);
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(posted[0].lines[i], std::string(values[i].keyword) + "=" + values[i].text);
  // A lone @ is kept as written, and its line with it.
  EXPECT_EQ(posted[0].lines[std::size(values)], "Total @ 5");
  EXPECT_EQ(posted[0].lines.back(), "Bye");
  EXPECT_EQ(run.message(), file);
}

TEST(TemplateValues, EmptyForAllAndUnsetExtraFile) {
  BoardRun run;
  run.write_message("[@USER@][@CITY@][@SECURITY@][@MESSAGES@][@EXTRAFILE@][@BOARDNAME@]\r\n");
  ASSERT_EQ(run.varo("/T=ALL", 3).status, 0);
  EXPECT_EQ(run.messages(3).at(0).lines.at(0), "[][][0][0][][Harbour Light BBS]");
}

TEST(TemplateValues, MessagesTodayRisesByOnePerMessage) {
  BoardRun run;
  run.write_message("@MESSAGESTODAY@ @USER@\r\n");
  ASSERT_EQ(run.varo("/L=20", 3).status, 0);
  auto posted = run.messages(3);
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].lines.at(0), "3 John Smith");
  EXPECT_EQ(posted[1].lines.at(0), "4 Ann Lee");
  EXPECT_EQ(posted[2].lines.at(0), "5 Priya Raman");
  EXPECT_EQ(posted[3].lines.at(0), "6 Gus Halvorsen");
}

TEST(TemplateValues, NoCheckLeavesTheTextAsItIs) {
  BoardRun run;
  run.write_message("Dear @FIRST@, x@@y\r\nTotal @ 5\r\nBye\r\n");
  ASSERT_EQ(run.varo("/T=#3", 3, "nocheck@").status, 0);
  EXPECT_EQ(joined(run.messages(3).at(0)), "Dear @FIRST@, x@@y|Total @ 5|Bye|");
}

TEST(TemplateValues, LongNamesLongLinesAndASelfReproducingAliasAreExpandedAndTheRunEnds) {
  BoardRun run;
  std::vector<tools::SampleUser> users = run.board.users;
  const std::string long_name = "Maximiliana Evangelina Rosalind Worthington-Smythe";  // over 40
  users[2].name = long_name;
  users[2].alias = "@ALIAS@";
  tools::rewrite_users(run.board, users);
  const std::string a150(150, 'a');
  run.write_message(a150 + "@USER@!\r\nAka @ALIAS@.\r\n");
  // The alias would reproduce itself for ever without a bound.
  auto result = testing_support::run_process(
      {"/usr/bin/timeout", "30", VARO_BINARY, "/F=Carla_Mendes", "/T=#3", "/S=Hi", "0", "3", "msg.txt"},
      run.dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(3);
  ASSERT_EQ(posted.size(), 1u);
  std::string text;
  for (std::size_t i = 0; i + 1 < posted[0].lines.size(); ++i) text += posted[0].lines[i];
  EXPECT_EQ(text, a150 + long_name + "!");
  EXPECT_EQ(posted[0].lines.back().rfind("Aka ", 0), 0u);
  EXPECT_TRUE(run.temporaries_gone());
}

}  // namespace
