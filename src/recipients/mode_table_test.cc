// The mode table holds together: every To form the usage screen and --help
// show is taken by the row that shows it and by no other row, and no value
// of a form is taken by two rows, so that a row added for a new mode cannot
// take another mode's values or show a form it does not take.
#include "recipients/mode_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using recipients::ModeRow;

// The rows of the letter that take the value.
std::vector<const ModeRow*> rows_taking(char letter, const std::string& value) {
  std::vector<const ModeRow*> rows;
  for (const ModeRow& row : recipients::sending_mode_rows())
    if (row.letter == letter && row.claims(value)) rows.push_back(&row);
  return rows;
}

// The forms a line shows, "</T=#xxx>" as 'T' and "#12": a number for xxx,
// a file name for <File>.
std::vector<std::pair<char, std::string>> forms_shown(const std::string& line) {
  std::vector<std::pair<char, std::string>> forms;
  for (std::size_t at = line.find("</"); at != std::string::npos; at = line.find("</", at + 1)) {
    std::size_t end = line.find("> ", at);
    std::string value = line.substr(at + 4, end - at - 4);
    for (auto [from, to] : {std::pair<std::string, std::string>{"xxx", "12"}, {"<File>", "names.txt"}})
      if (std::size_t p = value.find(from); p != std::string::npos) value.replace(p, from.size(), to);
    forms.emplace_back(line[at + 2], value);
  }
  return forms;
}

TEST(ModeTable, EveryFormShownIsTakenByItsOwnRowAlone) {
  for (const ModeRow& row : recipients::sending_mode_rows()) {
    SCOPED_TRACE(row.mode_text);
    std::size_t shown = 0;
    std::vector<std::string> lines(row.usage_lines.begin(), row.usage_lines.end());
    lines.insert(lines.end(), row.help_lines.begin(), row.help_lines.end());
    for (const std::string& line : lines) {
      for (const auto& [letter, value] : forms_shown(line)) {
        SCOPED_TRACE(std::string(1, letter) + "=" + value);
        ++shown;
        EXPECT_EQ(rows_taking(letter, value), std::vector<const ModeRow*>{&row});
      }
    }
    EXPECT_GT(shown, 0u) << "a mode the user is never told of";
  }
}

TEST(ModeTable, NoValueIsTakenByTwoRows) {
  for (char letter : {'T', 'L', 'B', 'D'}) {
    for (const char* value : {"", "@", "@N", "@Uxyz", "@x", "#", "#x", "all", "ALL_USERS", "John_Smith", "12",
                              " -5x", "abc", "USER", "user", "WEEK", "names.txt"}) {
      SCOPED_TRACE(std::string(1, letter) + "=" + value);
      EXPECT_LE(rows_taking(letter, value).size(), 1u);
    }
  }
}

TEST(ModeTable, EachModeHasOneRow) {
  for (const ModeRow& row : recipients::sending_mode_rows()) EXPECT_EQ(recipients::mode_row(row.mode), &row);
  EXPECT_EQ(recipients::mode_row(recipients::SendingMode::none), nullptr);
}

}  // namespace
