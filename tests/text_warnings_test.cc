// Nothing is lost without a word: a lone @ is kept, what code page 437 lacks
// becomes its nearest text, and what the run must still change (a word cut
// at 72 characters, lines beyond the 193 stored, an unknown keyword,
// characters transliterated) is said on standard error, in the log, in the
// closing summary and in the preview, and never stops the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// "Hi @K1@", "Hi @K2@" ...: a keyword no letter knows on each line.
std::string keyword_lines(int count) {
  // The number makes each keyword different, so 150 lines give 150 distinct names for the warning
  // to shorten. The blank that replaces a keyword follows the space after Hi, so each line is
  // stored as Hi and two spaces.
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Hi @K" + std::to_string(i) + "@\r\n";
  return text;
}

// The search resumes one character after each hit, so overlapping matches would count separately.
// The warning prefixes counted here cannot overlap themselves. An empty part would match at every
// position, so pass a non-empty one.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Case {
  const char* what;
  std::string letter;
  // A prefix of the stored message: the lines after these, the signature among them, are not
  // compared.
  std::vector<std::string> first_lines;  // the first lines stored
  // Texts without the prefix that each output puts before them. The list has to be complete,
  // because the number of warnings is compared too; an empty list means that the letter must give
  // none.
  std::vector<std::string> warnings;
  std::size_t stored_lines = 0;          // 0: not checked
};

// Each letter goes through the preview and then the real run on the same board, and both must
// report the same warnings. A warning is looked up by its full text and the warnings are also
// counted, so a missing, a reworded and an extra one all fail.
TEST(TextWarnings, EachLetterIsStoredAsSaidAndItsWarningsAreGivenEverywhere) {
  // Eight characters over the limit of 72, so it is stored as a line of 72 and a line of 8.
  const std::string x80(80, 'x');
  const Case cases[] = {
      {"a lone @ (an e-mail address)", "mail sysop@example.com\r\nbye\r\n", {"mail sysop@example.com", "bye"}, {}},
      {"typographic punctuation and the euro sign",
       "It\xE2\x80\x99s \xE2\x80\x9C" "fine\xE2\x80\x9D \xE2\x80\x94 5\xE2\x82\xAC\xE2\x80\xA6\r\nok \xF0\x9F\x98\x80\r\n",
       {"It's \"fine\" - 5EUR...", "ok ?"},
       {"line 1: 6 characters given their nearest code page 437 text",
        "line 2: 1 character with no code page 437 form replaced by ?"}},
      {"one character given its nearest text", "it\xE2\x80\x99s\r\n", {"it's"},
       {"line 1: 1 character given its nearest code page 437 text"}},
      {"a line cut in the middle of a word", x80 + "\r\nend of " + std::string(65, 'a') + " words\r\n",
       {std::string(72, 'x'), std::string(8, 'x')},
       {"line 1: cut at 72 characters in the middle of a word"}},
      {"a line cut in the middle of a word twice, at 72 and at 144", std::string(200, 'w') + "\r\n",
       {std::string(72, 'w'), std::string(72, 'w'), std::string(56, 'w')},
       {"line 1: cut at 72 characters in the middle of a word"}},
      {"two lines cut in the middle of a word, the first twice", std::string(200, 'w') + "\r\n" + x80 + "\r\n",
       {std::string(72, 'w'), std::string(72, 'w'), std::string(56, 'w'), std::string(72, 'x')},
       {"2 lines cut at 72 characters in the middle of a word on lines 1 and 2"}},
      {"250 lines", numbered_lines(250), {"L1", "L2"},
       {"58 lines beyond the 193 a message stores dropped, the signature with them"}, 193},
      {"an unknown keyword", "Hi @FRIST@ and @@\r\n", {"Hi   and  "},
       {"line 1: unknown keyword @FRIST@ replaced by a blank"}},
      {"Polish, Czech and Turkish letters: their base letter, the code page 437 ones kept",
       "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144, Dvo\u0159\u00E1k, \u010Capek, "
       "\u015Ei\u015Fli\r\nH\u0103r\u021Bi \u0219i \u0151r\u00FCl\u0151 \u0170r\r\n",
       {"Zaz\xA2lc gesla jazn, Dvor\xA0k, Capek, Sisli", "Harti si or\x81lo Ur"},
       {"18 characters given their nearest code page 437 text on lines 1 and 2"}},
      // One warning a kind, however many lines it concerns.
      {"150 unknown keywords, one a line", keyword_lines(150), {"Hi  ", "Hi  "},
       {"150 unknown keywords (@K1@, @K2@, @K3@ and 147 others) replaced by a blank on lines 1, 2, 3, 4, 5 and 145 "
        "others"}},
      {"one unknown keyword on three lines, twice on one", "@FRIST@ @FRIST@\r\nx\r\n@FRIST@\r\n@FRIST@\r\n",
       {"   ", "x", " ", " "},
       {"unknown keyword @FRIST@ replaced by a blank on lines 1, 3 and 4"}},
      {"two unknown keywords on one line, the line listed once", "Dear @FIRSTNAME@ @LASTNAME@,\r\nbye\r\n",
       {"Dear    ,", "bye"},
       {"line 1: 2 unknown keywords (@FIRSTNAME@ and @LASTNAME@) replaced by a blank"}},
      {"three lines cut in the middle of a word", x80 + "\r\n" + x80 + "\r\nok\r\n" + x80 + "\r\n",
       {std::string(72, 'x'), std::string(8, 'x')},
       {"3 lines cut at 72 characters in the middle of a word on lines 1, 2 and 4"}},
      {"two kinds on two lines", "Hi @FRIST@ it\xE2\x80\x99s\r\n@NAMR@ \xE2\x80\x94\r\n", {"Hi   it's", "  -"},
       {"2 unknown keywords (@FRIST@ and @NAMR@) replaced by a blank on lines 1 and 2",
        "2 characters given their nearest code page 437 text on lines 1 and 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, so the messages and the log counted below come from this letter
    // alone.
    BoardRun run;
    run.write_message(c.letter);
    auto preview = run.varo("/T=ALL", 1, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
    EXPECT_EQ(preview.status, 0) << preview.output;
    for (const std::string& w : c.warnings)
      EXPECT_NE(preview.output.find("  warning: " + w + "\n"), std::string::npos) << w << "\n" << preview.output;
    // Finding the expected texts would not reveal a surplus warning, so the preview's warning
    // lines are counted as well.
    std::size_t listed = 0;
    for (std::size_t at = preview.output.find("  warning: "); at != std::string::npos;
         at = preview.output.find("  warning: ", at + 1))
      ++listed;
    EXPECT_EQ(listed, c.warnings.size()) << preview.output;

    auto result = run.varo("/T=ALL", 1);
    EXPECT_EQ(result.status, 0) << result.output;
    auto posted = run.messages(1);
    // A letter to ALL is posted as one message. The count also shows that the preview, run just
    // before on this board, posted nothing. It must stop the case on failure, since posted[0] is
    // read next.
    ASSERT_EQ(posted.size(), 1u);
    // Guards the indexing in the loop below; more lines than expected are allowed here.
    ASSERT_GE(posted[0].lines.size(), c.first_lines.size());
    for (std::size_t i = 0; i < c.first_lines.size(); ++i) EXPECT_EQ(posted[0].lines[i], c.first_lines[i]) << i;
    if (c.stored_lines != 0) {
      EXPECT_EQ(posted[0].lines.size(), c.stored_lines);
    }
    for (const std::string& w : c.warnings) {
      EXPECT_NE(result.output.find("varo: warning: " + w + "\n"), std::string::npos) << w << "\n" << result.output;
      EXPECT_NE(run.log().find("Warning : " + w + "\r\n"), std::string::npos) << w;
    }
    EXPECT_EQ(occurrences(result.output, "varo: warning: "), c.warnings.size()) << result.output;
    // The log is read after both runs, so a warning that the preview also wrote there would make
    // this count too high.
    EXPECT_EQ(occurrences(run.log(), "Warning : "), c.warnings.size()) << run.log();
    // The singular is for exactly one; a letter without warnings must still end the summary with 0
    // warnings. The line end in the text keeps 1 warning from matching 1 warnings.
    const std::string count = std::to_string(c.warnings.size()) + (c.warnings.size() == 1 ? " warning\n" : " warnings\n");
    EXPECT_NE(result.output.find("not found among the users; " + count), std::string::npos) << result.output;
    EXPECT_EQ(run.message(), c.letter) << "the letter itself is never changed";
  }
}

// A user record's field holding a Ctrl-Z (a phone "12<Ctrl-Z>34"): the byte
// is dropped, the rest of the letter and the signature are stored, and the
// run and the preview say so.
TEST(TextWarnings, ACtrlZInAUsersFieldIsDroppedAndTheLetterIsStoredWhole) {
  BoardRun run;
  std::string users = run.board_bytes("MWORK\\USERS.DAT");
  namespace user = bbsdata::user_record;
  // Records are numbered from 1 and stored one after another, so user 3 starts at 2 * kSize. The
  // write goes through the span into the users string itself, which is then put back on the board.
  // The literal is split after 1A because a hex escape takes every hex digit that follows and
  // would swallow the 34.
  bbsdata::put_text(run_fixture::as_bytes(users).subspan(2 * user::kSize, user::kSize), user::kPhone, user::kPhoneWidth,
                "12\x1A" "34");  // Ann Lee, user 3
  run.put_board_bytes("MWORK\\USERS.DAT", users);
  run.write_message("Dear @FIRST@, we call @PHONE@ at @PHONE@.\r\nThe rest of the letter.\r\n");
  // The keyword stands twice on the line, yet the byte is counted once: the warning is about the
  // field's value, not its uses.
  const std::string warning = "line 1: 1 Ctrl-Z or NUL byte dropped from the value of @PHONE@";

  auto preview = run.varo("/T=Ann_Lee", 1, "", "/F=Carla_Mendes", "0", VARO_PREVIEW_BINARY);
  EXPECT_EQ(preview.status, 0) << preview.output;
  EXPECT_NE(preview.output.find("Dear Ann, we call 1234 at 1234.\nThe rest of the letter.\nBy VARO "),
            std::string::npos)
      << preview.output;
  EXPECT_NE(preview.output.find("  warning: " + warning + "\n"), std::string::npos) << preview.output;

  auto result = run.varo("/T=Ann_Lee", 1);
  EXPECT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(1);
  ASSERT_EQ(posted.size(), 1u);
  // Two lines of the letter and the signature. A letter that ended at the Ctrl-Z would have fewer.
  ASSERT_EQ(posted[0].lines.size(), 3u) << posted[0].text;
  EXPECT_EQ(posted[0].lines[0], "Dear Ann, we call 1234 at 1234.");
  EXPECT_EQ(posted[0].lines[1], "The rest of the letter.");
  // rfind from position 0 tests for a prefix; the rest of the signature is left open.
  EXPECT_EQ(posted[0].lines[2].rfind("By VARO ", 0), 0u) << posted[0].lines[2];
  EXPECT_NE(result.output.find("varo: warning: " + warning + "\n"), std::string::npos) << result.output;
  EXPECT_NE(run.log().find("Warning : " + warning + "\r\n"), std::string::npos) << run.log();
  EXPECT_NE(result.output.find("not found among the users; 1 warning\n"), std::string::npos) << result.output;
}

TEST(TextWarnings, AWarningIsGivenOnceARunHoweverManyLettersItConcerns) {
  BoardRun run;
  run.write_message("Dear @FIRST@, @FRIST@\r\n");
  auto result = run.varo("/L=20", 1);  // four letters
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(run.messages(1).size(), 4u);
  const std::string warning = "varo: warning: line 1: unknown keyword @FRIST@ replaced by a blank\n";
  const std::size_t first = result.output.find(warning);
  ASSERT_NE(first, std::string::npos) << result.output;
  // Searching again from just past the first hit proves that there is no second copy, though four
  // letters hold the unknown keyword.
  EXPECT_EQ(result.output.find(warning, first + 1), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("4 messages posted into conference 1; 0 recipients not found among the "
                               "users; 1 warning\n"),
            std::string::npos)
      << result.output;
}

}  // namespace
