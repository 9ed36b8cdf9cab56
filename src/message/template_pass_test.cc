// The template pass as a posting makes it, one character at a time and
// stopping once the stored text is complete, against the pass done the
// plain way (each replacement rebuilding the rest of the line, then the
// whole text cut into stored lines): the same stored lines for every rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/charset.h"
#include "message/stored_text.h"
#include "message/templates.h"
#include "platform/dos_text.h"
#include "program_fixture.h"

namespace {

// The plain way, kept here as the yardstick: find the leftmost @, rebuild
// the line with its replacement, again until no @ is left or the rounds
// run out; an @ with no second one on the line stays as written. A value's
// Ctrl-Z and NUL bytes are dropped.
std::string plain_expand_line(const std::string& line, const message::TemplateValues& values) {
  std::string working = line;
  std::size_t limit = 64;
  for (char c : line) limit += c == '@';
  for (std::size_t round = 0; round < limit; ++round) {
    std::size_t p = working.find('@');
    if (p == std::string::npos || working.find('@', p + 1) == std::string::npos) break;
    std::size_t ignored;
    std::string keyword = bbsdata::extract_between(working, '@', '@', &ignored);
    std::string replacement = " ";
    for (std::size_t k = 0; k < values.size(); ++k)
      if (keyword == message::template_keywords[k]) replacement = values[k];
    std::erase(replacement, '\x1A');
    std::erase(replacement, '\0');
    std::size_t tail = p + keyword.size() + 2;
    std::string next = working.substr(0, p) + replacement;
    if (tail < working.size()) next.append(working, tail);
    working = next;
  }
  return working;
}

std::vector<std::string> plain_stored_lines(const std::string& dos_bytes, const message::TemplateValues& values,
                                            bool convert, bool no_check) {
  std::string text = platform::decode_dos_text(dos_bytes), expanded;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (convert) line = message::utf8_to_cp437(line);
    expanded += !no_check && line.find('@') != std::string::npos ? plain_expand_line(line, values) : line;
  }
  message::StoredLines lines;
  lines.take(expanded);
  return lines.finish();
}

class TemplatePass : public program_fixture::ProgramTest {
 protected:
  // A recipient whose fields hold placeholders of their own.
  void load(const std::string& name, const std::string& alias, const std::string& city) {
    namespace user = bbsdata::user_record;
    bbsdata::Bytes r(recipient);
    bbsdata::put_text(r, user::kUserName, user::kUserNameWidth, name);
    bbsdata::put_text(r, user::kAlias, user::kAliasWidth, alias);
    bbsdata::put_text(r, user::kCity, user::kCityWidth, city);
  }
  std::vector<std::string> stored(const std::string& dos_bytes) {
    auto text = message::stored_text_for_recipient(sources(), {ctx.letter.convert, dos_bytes});
    EXPECT_TRUE(text.ok());
    return text.value.lines;
  }
  message::TemplateValues values() { return message::fill_template_values(sources()).value; }
  message::TemplateSources sources() {
    return {ctx.setup, ctx.board, bbsdata::ConstBytes(recipient), bbsdata::ConstBytes(system)};
  }
  std::vector<std::uint8_t> recipient = std::vector<std::uint8_t>(bbsdata::user_record::kSize);
  std::vector<std::uint8_t> system = std::vector<std::uint8_t>(bbsdata::system_record::kSize);
};

TEST_F(TemplatePass, StoresWhatThePlainPassStoresForEveryRule) {
  load("Ann @FIRST@ Lee", "@ALIAS@@ALIAS@", "\x1A" "Oslo");
  const std::string a80(80, 'a');
  const std::string texts[] = {
      "Dear @FIRST@,\r\nmail sysop@example.com today\r\nbye\r\n",
      "@@ and @UNKNOWN@ and @USER@@CITY@\r\n",
      "lone @ at the end\r\nnext line\r\n",
      "@" + a80 + "@ a keyword too long\r\n",
      "@ALIAS@ reproduces itself\r\n",
      "line\rwith a lone CR\r\r\nand LF only\nend",
      "cut at Ctrl-Z\x1A never read @USER@\r\n",
      std::string(72, 'x') + "\r\n" + std::string(71, 'y') + "@FIRST@\r\n",
      "@CITY@ holds a Ctrl-Z\r\nafter\r\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stored(text), plain_stored_lines(text, values(), false, false));
  }
  ctx.setup.values.no_check = true;
  EXPECT_EQ(stored(texts[0]), plain_stored_lines(texts[0], values(), false, true));
}

TEST_F(TemplatePass, RandomTextsOfSignsKeywordsAndLineEndsStoreAlike) {
  load("Bo @USER@", "x@FIRST", "@");
  const std::vector<std::string> pieces = {"@",     "@@",   "USER", "FIRST@", "@CITY@", "@ALIAS@", "\r\n", "\n",
                                           "\r",    "abc ", "\x1A", "é",      "\xC3",   "€",       "@NODE@", " "};
  std::mt19937 random(20261223);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 80);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    if (round % 7 == 0) text += std::string(random() % 300, 'z') + "@USER@";
    ctx.letter.convert = message::needs_cp437_conversion(text);
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(stored(text), plain_stored_lines(text, values(), ctx.letter.convert, false));
  }
}

TEST_F(TemplatePass, AUtf8LineLongerThanItsConversionBlocksStoresAlike) {
  load("Ann \xC3\xA9 Lee", "@USER@", "");
  // Placeholders, a keyword with a converted character and a lone sign at
  // each place around the bytes where a UTF-8 line is converted in blocks.
  ctx.letter.convert = true;
  for (std::size_t before = 4060; before < 4110; ++before)
    for (const std::string& tail : {std::string("@USER@ \xE2\x82\xAC @CITY@"), std::string("@\xC3\xA9US\xC3\xA9R@x@ALIAS@"),
                                    std::string("@ALIAS@ a@b"), std::string("\xE2\x82\xAC@FIRST@")}) {
      std::string text;
      for (std::size_t i = 0; text.size() < before; ++i) text += i % 5 == 0 ? "\xC3\xA9" : "y";
      text += tail + "\r\nnext @USER@\r\n";
      SCOPED_TRACE(testing::PrintToString(text.substr(4000)));
      ASSERT_EQ(stored(text), plain_stored_lines(text, values(), true, false));
    }
}

TEST_F(TemplatePass, TheLinesBeyondTheStoredTextCountTheLineItEndsInUnlessItWasReadWhole) {
  // The text is read in blocks of 4096 bytes of a line: the line the stored
  // text ends in is counted as dropped unless its last block, the one that
  // reaches its line end, was read.
  const std::string a137 = [] {
    std::string a;
    for (int i = 0; i < 137; ++i) a += "a\r\n";
    return a;
  }();
  std::string a192 = a137;
  for (int i = 137; i < 192; ++i) a192 += "a\r\n";
  std::string e4096;
  for (int i = 0; i < 4096; ++i) e4096 += "\xC3\xA9";
  struct Case {
    std::string text;
    bool utf8;
    const char* beyond;
  } cases[] = {
      {a192 + "a\r\nb\r\nc\r\n", false, "2 lines beyond"},               // ends with line 193
      {a192 + std::string(100, 'x') + "\r\nb\r\n", false, "1 line beyond"},  // inside a line read whole
      {a192 + std::string(72, 'x') + "\r\nb\r\n", false, "1 line beyond"},
      {a137 + std::string(4032, 'x') + "\r\nb\r\n", false, "1 line beyond"},
      {a137 + std::string(4095, 'x') + "\r\nb\r\n", false, "1 line beyond"},
      {a137 + std::string(4096, 'x') + "\r\nb\r\n", false, "2 lines beyond"},  // its line end a block of its own
      {a137 + std::string(5000, 'x') + "\r\nb\r\n", false, "2 lines beyond"},
      {a137 + e4096 + "\r\nb\r\n", true, "2 lines beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beyond + std::string(" of ") + std::to_string(c.text.size()) + " bytes");
    ctx.letter.convert = c.utf8;
    auto text = message::stored_text_for_recipient(sources(), {ctx.letter.convert, c.text});
    ASSERT_TRUE(text.ok());
    // After the warnings of a kind (a word cut at 72 characters).
    ASSERT_FALSE(text.value.warnings.empty());
    EXPECT_EQ(text.value.warnings.back().rfind(c.beyond, 0), 0u) << text.value.warnings.back();
  }
}

TEST_F(TemplatePass, AMegabyteOfPlaceholdersStoresItsFirstLinesOnly) {
  load("Ann Lee", "", "");
  // 1.2 MB of placeholders on one line, and as many lines of them.
  std::string one_line, many_lines;
  while (one_line.size() < 1200 * 1024) one_line += "@USER@";
  while (many_lines.size() < 1200 * 1024) many_lines += "@USER@\r\n";
  std::vector<std::string> lines = stored(one_line + "\r\n");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(bbsdata::kMaxStoredLines));
  EXPECT_EQ(lines[0], "Ann LeeAnn LeeAnn LeeAnn LeeAnn LeeAnn LeeAnn LeeAnn LeeAnn LeeAnn LeeAn\r");
  lines = stored(many_lines);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(bbsdata::kMaxStoredLines));
  EXPECT_EQ(lines.back(), "Ann Lee\r");
}

}  // namespace
