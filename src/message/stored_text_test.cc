// The stored lines: a byte that would end the text a reader shows never
// reaches them, whichever way the characters come.
#include "message/stored_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(StoredLines, ACtrlZOrANulIsNeverStoredAndEndsNothing) {
  const std::string text("ab\x1A" "cd\0ef\nnext\x1A\n", 14);
  const std::vector<std::string> expected = {"abcdef\r", "next\r"};
  message::StoredLines as_a_run;
  EXPECT_TRUE(as_a_run.take(std::string_view(text)));
  EXPECT_EQ(as_a_run.finish(), expected);
  message::StoredLines by_character;
  for (char c : text) EXPECT_TRUE(by_character.take(std::string_view(&c, 1)));
  EXPECT_EQ(by_character.finish(), expected);
}

}  // namespace
