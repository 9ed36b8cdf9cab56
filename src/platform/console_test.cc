/*
 * Checks the screen model on its own, then the bytes the renderer sends for it. The model tests
 * build a local TextScreen and read back its cells, position, dirty bits and scroll flag. The
 * rendering tests share the one console of the process: their fixture leads standard output into a
 * string, forces a terminal of 25 by 80 and empties the string once its own setup has drawn. A
 * test that compares exact output empties the string again after its preparing calls, so that
 * their cursor moves don't count.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/exit.h"

namespace {

using platform::TextScreen;

// From column 75 the next multiple of 8 is 80, so the tab stops at 79. "ab" from column 78 fills
// 78 and 79 and wraps at once to (4, 0), without waiting for a further byte.
TEST(TextScreen, PrintMovesThePosition) {
  struct Case {
    int row, column;
    std::string bytes;
    int end_row, end_column;
  } cases[] = {
      {3, 10, "\n", 4, 0},  {3, 10, "\v", 4, 0},     {3, 10, "\f", 4, 0},
      {3, 10, "\r", 3, 0},  {3, 0, "\b", 3, 0},      {3, 5, "\b", 3, 4},
      {3, 3, "\t", 3, 8},   {3, 8, "\t", 3, 16},     {3, 75, "\t", 3, 79},
      {3, 79, "\t", 3, 79}, {3, 10, "\a", 3, 10},    {3, 78, "ab", 4, 0},
      {3, 79, "x", 4, 0},   {3, 10, "ab\rc", 3, 1},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.move(c.row, c.column);
    screen.print(c.bytes);
    EXPECT_EQ(screen.row(), c.end_row) << testing::PrintToString(c.bytes) << " at " << c.column;
    EXPECT_EQ(screen.column(), c.end_column) << testing::PrintToString(c.bytes) << " at " << c.column;
    // The cases stay on rows 3 and 4, so a line feed or wrap has a row below it and must not
    // scroll.
    EXPECT_FALSE(screen.scrolled_since_render());
  }
}

TEST(TextScreen, PrintStoresBytesWithTheAttribute) {
  TextScreen screen;
  screen.set_attribute(0x1E);
  screen.move(3, 78);
  // The length 6 is given because the text holds a NUL, where a plain literal would end. 1B goes
  // to column 78 and 00 to 79, which wraps to (4, 0); BEL changes nothing, the tab goes to column
  // 8, and y and z land in 8 and 9.
  screen.print(std::string("\x1b\0\a\tyz", 6));
  EXPECT_EQ(screen.cell(3, 78).character, 0x1B);  // stored, not interpreted
  EXPECT_EQ(screen.cell(3, 79).character, 0x00);
  EXPECT_EQ(screen.cell(3, 79).attribute, 0x1E);
  // The tab moves the position without writing, so the cells it passes keep their blanks.
  EXPECT_EQ(screen.cell(4, 0).character, ' ');
  EXPECT_EQ(screen.cell(4, 8).character, 'y');
  // A new attribute applies to later writes; a cell not written since keeps 07.
  EXPECT_EQ(screen.cell(2, 78).attribute, 0x07);
  screen.move(40, -3);  // clamped to the screen
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 0);
}

TEST(TextScreen, ScrollsBelowTheLastRow) {
  TextScreen screen;
  // The rows carry their own numbers, so the text shows which row went where after a scroll.
  for (int r = 0; r < platform::kScreenRows; ++r) {
    screen.move(r, 0);
    screen.print("row " + std::to_string(r));
  }
  // Differs from the 07 of the labels, so the row that scrolls in can be told by its attribute.
  screen.set_attribute(0x1F);
  screen.move(24, 79);
  screen.print("Z");  // the last cell: wraps and scrolls
  EXPECT_TRUE(screen.scrolled_since_render());
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 0);
  EXPECT_EQ(screen.row_text(0).substr(0, 6), "row 1 ");
  EXPECT_EQ(screen.row_text(23).substr(0, 6), "row 24");
  EXPECT_EQ(screen.cell(23, 79).character, 'Z');
  EXPECT_EQ(screen.row_text(24), std::string(80, ' '));
  EXPECT_EQ(screen.cell(24, 40).attribute, 0x1F);
  // The wrap left the position at (24, 0), so this line feed scrolls a second time and takes the Z
  // from row 23 to 22.
  screen.print("\n");
  EXPECT_EQ(screen.cell(22, 79).character, 'Z');
  screen.mark_rendered();
  EXPECT_FALSE(screen.scrolled_since_render());
}

TEST(TextScreen, FillBoxAndBoxStyle3) {
  TextScreen screen;
  // Uses up the dirty bits a new screen may hold, so a bit found later comes from the drawing
  // below.
  for (int r = 0; r < platform::kScreenRows; ++r)
    for (int c = 0; c < platform::kScreenColumns; ++c) screen.take_dirty(r, c);

  // Both corners are inclusive: rows 1 to 3 and columns 2 to 5 are filled, while (4, 5) and (1, 6)
  // stay blank.
  screen.fill_box(1, 2, 3, 5, 0xB0, 0x4E);
  screen.box(5, 10, 8, 20, 3, 0x1F);
  struct Expect {
    int row, column;
    std::uint8_t character, attribute;
  } cells[] = {
      {1, 2, 0xB0, 0x4E},  {3, 5, 0xB0, 0x4E},  {0, 2, ' ', 0x07},    {4, 5, ' ', 0x07},   {1, 6, ' ', 0x07},
      {5, 10, 0xD5, 0x1F}, {5, 20, 0xB8, 0x1F}, {8, 10, 0xD4, 0x1F},  {8, 20, 0xBE, 0x1F},
      {5, 11, 0xCD, 0x1F}, {5, 19, 0xCD, 0x1F}, {8, 15, 0xCD, 0x1F},  {6, 10, 0xB3, 0x1F},
      {7, 20, 0xB3, 0x1F}, {6, 15, ' ', 0x07},  {5, 21, ' ', 0x07},   {4, 10, ' ', 0x07},
  };
  for (const Expect& e : cells) {
    EXPECT_EQ(screen.cell(e.row, e.column).character, e.character) << e.row << "," << e.column;
    EXPECT_EQ(screen.cell(e.row, e.column).attribute, e.attribute) << e.row << "," << e.column;
    // Neither drawing uses a blank, so a blank in the table means an untouched cell, whose dirty
    // bit must be clear. (6, 15) is one of these: the box leaves its inside alone.
    bool changed = e.character != ' ';
    EXPECT_EQ(screen.take_dirty(e.row, e.column), changed) << e.row << "," << e.column;
  }
  EXPECT_EQ(screen.row(), 0);  // drawing does not move the output position
  EXPECT_EQ(screen.column(), 0);
}

TEST(Cp437, GlyphsAreSafeAndDistinct) {
  EXPECT_STREQ(platform::cp437_glyph(0xD5), "╒");
  EXPECT_STREQ(platform::cp437_glyph(0xB8), "╕");
  EXPECT_STREQ(platform::cp437_glyph(0xD4), "╘");
  EXPECT_STREQ(platform::cp437_glyph(0xBE), "╛");
  EXPECT_STREQ(platform::cp437_glyph(0xCD), "═");
  EXPECT_STREQ(platform::cp437_glyph(0xB3), "│");
  EXPECT_STREQ(platform::cp437_glyph(0x1B), "←");
  EXPECT_STREQ(platform::cp437_glyph(0x01), "☺");
  EXPECT_STREQ(platform::cp437_glyph(0x7F), "⌂");
  EXPECT_STREQ(platform::cp437_glyph(0x80), "Ç");
  EXPECT_STREQ(platform::cp437_glyph(0xE1), "ß");
  EXPECT_STREQ(platform::cp437_glyph(0xFE), "■");
  EXPECT_STREQ(platform::cp437_glyph('A'), "A");
  EXPECT_STREQ(platform::cp437_glyph(0x00), " ");
  EXPECT_STREQ(platform::cp437_glyph(0xFF), " ");
  std::set<std::string> seen;
  // Counts in an int, since a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    std::string glyph = platform::cp437_glyph(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(glyph.empty()) << b;
    int starts = 0;
    for (char byte : glyph) {
      const auto c = static_cast<unsigned char>(byte);
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << b;
      // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. The
      // arrow of 0x1B is E2 86 90: one start, two continuations.
      if ((c & 0xC0) != 0x80) ++starts;
    }
    EXPECT_EQ(starts, 1) << "byte " << b << " is not one character";
    // These three bytes share the blank, so they are left out of the search for repeats.
    if (b != 0x00 && b != 0x20 && b != 0xFF) {
      EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b;
    }
  }
}

// ------------------------------------------------------------ rendering

std::string output;
// Adds instead of assigning, because the output of one step may arrive in several flushes.
void capture(const std::string& bytes) { output += bytes; }

// True when every ESC in the text starts a sequence the renderer makes:
// CSI, digits and semicolons, then H, J or m.
bool only_renderer_sequences(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') continue;
    if (i + 1 >= text.size() || text[i + 1] != '[') return false;
    // Steps over the parameters: in ESC [ 3 ; 6 H it stops at the H. A sequence cut short by the
    // end of the text fails as well.
    std::size_t j = i + 2;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
    if (j >= text.size() || (text[j] != 'H' && text[j] != 'J' && text[j] != 'm')) return false;
  }
  return true;
}

class ConsoleRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before unsetenv, which may make the pointer from getenv invalid. The
    // separate flag tells a variable that is set but empty from one that is not set.
    const char* no_colour = std::getenv("NO_COLOR");
    had_no_colour_ = no_colour != nullptr;
    if (had_no_colour_) saved_no_colour_ = no_colour;
    unsetenv("NO_COLOR");
    // The sink goes in before the terminal is forced on, so no escape sequence reaches the real
    // standard output.
    platform::set_stdout_sink(capture);
    platform::console_set_terminal(true);
    platform::console_set_terminal_size(25, 80);
    platform::console_open();
    // The console outlives a single test, so attribute and cells left by an earlier one are reset
    // here.
    platform::console_set_attribute(0x07);
    platform::console_clear_screen();
    output.clear();
  }
  void TearDown() override {
    // Closing writes sequences of its own, so it comes while the sink is still in place.
    platform::console_close();
    platform::console_set_terminal(false);
    platform::console_set_terminal_size(0, 0);
    platform::set_stdout_sink(nullptr);
    if (had_no_colour_) setenv("NO_COLOR", saved_no_colour_.c_str(), 1);
  }
  bool had_no_colour_ = false;
  std::string saved_no_colour_;
};

TEST_F(ConsoleRender, DrawsChangedCellsWithColoursAndGlyphs) {
  platform::console_set_attribute(0x17);
  platform::console_move(2, 5);
  output.clear();
  // The literal is split because B is a hex digit and would be read as part of the \x1b escape.
  platform::console_print("A\x1b" "B");
  // Positions are sent counting from 1, so (2, 5) becomes 3;6. Three cells later the cursor is set
  // to column 5 + 3 + 1 = 9.
  EXPECT_EQ(output, "\x1b[3;6H\x1b[37;44mA←B\x1b[3;9H");
  EXPECT_TRUE(only_renderer_sequences(output));
}

// The low half of the attribute is the foreground, the high half the background, and DOS and ANSI
// swap red and blue. 1E gives bright yellow (93) on blue (44). In 9C the top bit has no effect:
// background 9 is drawn as 1, again 44, under bright red (91).
TEST_F(ConsoleRender, MapsDosAttributesToAnsiColours) {
  struct Case {
    std::uint8_t attribute;
    std::string sgr;
  } cases[] = {
      {0x07, "\x1b[37;40m"}, {0x17, "\x1b[37;44m"}, {0x1E, "\x1b[93;44m"}, {0x4F, "\x1b[97;41m"},
      {0x30, "\x1b[30;46m"}, {0x62, "\x1b[32;43m"}, {0x9C, "\x1b[91;44m"}, {0x05, "\x1b[35;40m"},
  };
  for (const Case& c : cases) {
    output.clear();
    platform::console_set_attribute(c.attribute);
    platform::console_print("x");
    EXPECT_NE(output.find(c.sgr + "x"), std::string::npos) << int(c.attribute) << ": " << output;
  }
}

TEST_F(ConsoleRender, ClearScrollAndBoxes) {
  platform::console_clear_screen();
  EXPECT_EQ(output.find("\x1b[H\x1b[2J"), output.find("\x1b[H"));  // the terminal is cleared first
  EXPECT_NE(output.find("\x1b[25;1H"), std::string::npos);        // then every row is drawn

  output.clear();
  // Neighbouring changed cells of a row go out as one run, so a whole edge can be searched for.
  // The bottom edge follows its position directly, as the colour is still in force from the rows
  // above.
  platform::console_box(0, 0, 2, 3, 3, 0x1F);
  EXPECT_NE(output.find("╒══╕"), std::string::npos);
  EXPECT_NE(output.find("\x1b[3;1H╘══╛"), std::string::npos);

  // The line feed scrolls because row 24 has no row below it.
  platform::console_move(24, 0);
  output.clear();
  platform::console_print("\n");  // scrolls: every row is drawn again
  for (int row = 1; row <= 25; ++row)
    EXPECT_NE(output.find("\x1b[" + std::to_string(row) + ";1H"), std::string::npos) << row;
  EXPECT_TRUE(only_renderer_sequences(output));
}

TEST_F(ConsoleRender, ClipsToASmallTerminal) {
  platform::console_set_terminal_size(10, 40);
  platform::console_clear_screen();
  // The last row and column of this terminal are 10 and 40 counting from 1, so no position may
  // name row 11 or column 41.
  EXPECT_EQ(output.find("\x1b[11;"), std::string::npos);
  EXPECT_EQ(output.find(";41H"), std::string::npos);

  output.clear();
  platform::console_move(12, 0);
  platform::console_print("below");
  platform::console_move(0, 38);
  platform::console_print("edge");
  EXPECT_EQ(output.find("below"), std::string::npos);
  // "edge" starts in column 38: e and d take the last two columns, sent as 39 and 40, and the rest
  // is cut off.
  EXPECT_NE(output.find("\x1b[1;39H\x1b[37;40med"), std::string::npos);
  EXPECT_EQ(output.find("edg"), std::string::npos);
}

TEST_F(ConsoleRender, NoColorDrawsWithoutColours) {
  // Set after the console was opened, so the variable has to be looked at when drawing.
  setenv("NO_COLOR", "1", 1);
  platform::console_set_attribute(0x4F);
  platform::console_print("plain");
  EXPECT_NE(output.find("plain"), std::string::npos);
  // Colour sequences end in m and the printed word has none, so a single m would give one away.
  EXPECT_EQ(output.find('m'), std::string::npos);
}

TEST_F(ConsoleRender, NothingIsWrittenWithoutATerminalOrAfterClose) {
  platform::console_move(4, 2);
  output.clear();
  platform::console_close();
  // Closing leaves the cursor at the output position, (4, 2) sent as 5;3, and resets the colours.
  EXPECT_EQ(output, "\x1b[5;3H\x1b[0m");

  output.clear();
  platform::console_print("after");
  EXPECT_EQ(output, "");
  // The closing screen's "cls" still clears the terminal.
  platform::console_clear_screen();
  EXPECT_EQ(output, "\x1b[0m\x1b[H\x1b[2J");
  output.clear();

  platform::console_set_terminal(false);
  platform::console_open();
  platform::console_print("hidden");
  platform::console_box(0, 0, 3, 3, 3, 0x1F);
  platform::console_clear_screen();
  platform::console_close();
  EXPECT_EQ(output, "");
  EXPECT_EQ(platform::console_screen().row(), 0);  // the screen itself still works
}

}  // namespace
