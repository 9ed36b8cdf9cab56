/*
 * Keeps a text screen of character cells in memory and brings the terminal in line with it through
 * ANSI escape sequences. The console functions that draw or move the cursor change the one shared
 * TextScreen first and then call render(), which sends the cells marked dirty. While the console
 * is closed, or stdout is no usable terminal, the cells still change but render() leaves their
 * marks alone, so console_open() can draw what piled up. The console settings live in one
 * ConsoleState, and terminal detection is decided once and kept.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/exit.h"

namespace platform {
namespace {

constexpr std::uint8_t kBoxChars[][6] = {
    // top-left, top-right, bottom-left, bottom-right, vertical, horizontal
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4},  // 1: single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},  // 2: double
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD},  // 3: single sides, double top and bottom
    {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4},  // 4: double sides, single top and bottom
};

int clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

}  // namespace

// ---------------------------------------------------------------- TextScreen

TextScreen::TextScreen() { clear(); }

// Leaves attribute_ alone: the blanks are 0x07, but text printed next still takes the attribute
// set before.
void TextScreen::clear() {
  for (auto& row : cells_) row.fill(Cell{' ', 0x07});
  for (auto& row : dirty_) row.fill(true);
  row_ = 0;
  column_ = 0;
}

void TextScreen::move(int row, int column) {
  row_ = clamp(row, 0, kScreenRows - 1);
  column_ = clamp(column, 0, kScreenColumns - 1);
}

// Control bytes act on the cursor and erase nothing; 10, 11 and 12 each start a new line at column
// 0.
void TextScreen::print(const std::string& bytes) {
  for (char byte : bytes) {
    auto c = static_cast<std::uint8_t>(byte);
    switch (c) {
      case 7:
        break;
      case 8:
        if (column_ > 0) --column_;
        break;
      case 9:
        // The next multiple of 8: column 5 goes to 8, column 8 to 16. The cap keeps the column a
        // valid index, so a tab cannot wrap.
        column_ = std::min((column_ / 8 + 1) * 8, kScreenColumns - 1);
        break;
      case 10:
      case 11:
      case 12:
        column_ = 0;
        line_feed();
        break;
      case 13:
        column_ = 0;
        break;
      default:
        put(c);
        break;
    }
  }
}

// Bytes such as 7 or 10 are drawn as characters here instead of moving the cursor.
void TextScreen::print_text(const std::string& bytes) {
  for (char byte : bytes) put(static_cast<std::uint8_t>(byte));
}

// Wraps as soon as the last column is written, so writing the bottom right cell scrolls the
// screen. fill_box() and box() can set that cell without scrolling.
void TextScreen::put(std::uint8_t character) {
  cells_[at(row_)][at(column_)] = Cell{character, attribute_};
  dirty_[at(row_)][at(column_)] = true;
  if (++column_ == kScreenColumns) {
    column_ = 0;
    line_feed();
  }
}

void TextScreen::line_feed() {
  if (row_ < kScreenRows - 1) {
    ++row_;
    return;
  }
  for (std::size_t r = 0; r + 1 < cells_.size(); ++r) cells_[r] = cells_[r + 1];
  // The new bottom row takes the current attribute, not the 0x07 of clear().
  cells_.back().fill(Cell{' ', attribute_});
  for (auto& row : dirty_) row.fill(true);
  scrolled_ = true;
}

// Bounds are inclusive and cut to the screen; a rectangle wholly outside leaves the loops empty.
// The cursor stays where it was.
void TextScreen::fill_box(int top, int left, int bottom, int right, std::uint8_t character,
                          std::uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      cells_[at(r)][at(c)] = Cell{character, attribute};
      dirty_[at(r)][at(c)] = true;
    }
  }
}

void TextScreen::box(int top, int left, int bottom, int right, int style, std::uint8_t attribute) {
  // Any style outside 1 to 4 falls back to index 2, which is style 3.
  const std::uint8_t* chars = kBoxChars[(style >= 1 && style <= 4) ? style - 1 : 2];
  auto set = [&](int r, int c, std::uint8_t ch) {
    // Cells off the screen are skipped one by one, so a box that sticks out loses that side
    // instead of having it drawn along the screen edge.
    if (r < 0 || r >= kScreenRows || c < 0 || c >= kScreenColumns) return;
    cells_[at(r)][at(c)] = Cell{ch, attribute};
    dirty_[at(r)][at(c)] = true;
  };
  // Without this, the corners of an inverted box would still be drawn.
  if (top > bottom || left > right) return;
  for (int c = left + 1; c < right; ++c) {
    set(top, c, chars[5]);
    set(bottom, c, chars[5]);
  }
  for (int r = top + 1; r < bottom; ++r) {
    set(r, left, chars[4]);
    set(r, right, chars[4]);
  }
  set(top, left, chars[0]);
  set(top, right, chars[1]);
  set(bottom, left, chars[2]);
  set(bottom, right, chars[3]);
}

std::string TextScreen::row_text(int row) const {
  std::string text;
  for (const Cell& cell : cells_[at(row)]) text += static_cast<char>(cell.character);
  return text;
}

// Reading clears the mark, so a caller that does not draw the cell loses the change.
bool TextScreen::take_dirty(int row, int column) {
  bool dirty = dirty_[at(row)][at(column)];
  dirty_[at(row)][at(column)] = false;
  return dirty;
}

// ---------------------------------------------------------------- glyphs

// The blank glyph 0xFF that fills the windows is drawn as a plain space.
const char* cp437_glyph(std::uint8_t byte) { return byte == 0xFF ? " " : cp437_text(byte); }

// ---------------------------------------------------------------- the console

namespace {

struct ConsoleState {
  int terminal = -1;  // -1 not decided yet
  bool closed = false;
  bool bios = false;
  int fixed_rows = 0;
  int fixed_columns = 0;
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

bool rendering() { return console_is_terminal() && !state().closed; }

// An empty NO_COLOR counts as unset.
bool use_colour() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || no_colour[0] == '\0';
}

// Both results are above zero on every path, which the cursor limits in render() rely on.
void terminal_size(int& rows, int& columns) {
  if (state().fixed_rows > 0 && state().fixed_columns > 0) {
    rows = state().fixed_rows;
    columns = state().fixed_columns;
    return;
  }
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = kScreenRows;
    columns = kScreenColumns;
  }
}

// Rows and columns count from 0 here and from 1 in the sequence: 0, 0 gives ESC[1;1H.
std::string cursor_to(int row, int column) {
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  return text;
}

// DOS colour numbers in ANSI order: blue and red, cyan and brown swap.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bit 7 is ignored. Example: 0x1E has foreground 14, giving 90 + kAnsiColour[6] = 93, and
// background 1, giving 40 + 4 = 44.
std::string colour(std::uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int fg_code = foreground < 8 ? 30 + kAnsiColour[foreground] : 90 + kAnsiColour[foreground - 8];
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;%dm", fg_code, 40 + kAnsiColour[background]);
  return text;
}

// Draws the changed cells that fit on the terminal and leaves the cursor at
// the output position.
void render() {
  TextScreen& screen = console_screen();
  if (!rendering()) return;
  int rows, columns;
  terminal_size(rows, columns);
  bool all = screen.scrolled_since_render();
  bool colours = use_colour();
  // No attribute equals -1, so the first cell drawn sends its colour.
  int current_attribute = -1;
  std::string out;
  for (int r = 0; r < kScreenRows; ++r) {
    bool in_run = false;
    for (int c = 0; c < kScreenColumns; ++c) {
      // take_dirty() stands first so that the mark is cleared even when everything is redrawn.
      bool dirty = screen.take_dirty(r, c) || all;
      // Cells beyond the terminal's edge have lost their mark by now, so enlarging the terminal
      // does not by itself bring them up.
      if (!dirty || r >= rows || c >= columns) {
        in_run = false;
        continue;
      }
      // Each glyph moves the terminal's cursor one to the right, so only the start of a run needs
      // a position.
      if (!in_run) out += cursor_to(r, c);
      in_run = true;
      const Cell& cell = screen.cell(r, c);
      if (colours && cell.attribute != current_attribute) {
        out += colour(cell.attribute);
        current_attribute = cell.attribute;
      }
      out += cp437_glyph(cell.character);
    }
  }
  screen.mark_rendered();
  out += cursor_to(std::min(screen.row(), rows - 1), std::min(screen.column(), columns - 1));
  write_stdout(out);
  flush_stdout();
}

}  // namespace

TextScreen& console_screen() {
  static TextScreen screen;
  return screen;
}

// The "cls" of a run: clears the terminal also while the console is closed
// (the closing screen clears it before the thank-you line).
void console_clear_screen() {
  console_screen().clear();
  // Colours are reset before erasing, so the erased area does not take the last background used.
  if (console_is_terminal()) write_stdout(use_colour() ? "\x1b[0m\x1b[H\x1b[2J" : "\x1b[H\x1b[2J");
  render();
  // Needed while the console is closed, when render() returns before its own flush.
  flush_stdout();
}

void console_open() {
  state().closed = false;
  render();
}

void console_close() {
  if (rendering()) {
    const TextScreen& screen = console_screen();
    write_stdout(cursor_to(screen.row(), screen.column()));
    if (use_colour()) write_stdout("\x1b[0m");
    flush_stdout();
  }
  // Set last, since rendering() is false once this is true; a second close therefore sends
  // nothing.
  state().closed = true;
}

void console_move(int row, int column) {
  console_screen().move(row, column);
  render();
}

void console_print(const std::string& bytes) {
  console_screen().print(bytes);
  render();
}

void console_print_text(const std::string& bytes) {
  console_screen().print_text(bytes);
  render();
}

void console_fill_box(int top, int left, int bottom, int right, std::uint8_t character,
                      std::uint8_t attribute) {
  console_screen().fill_box(top, left, bottom, right, character, attribute);
  render();
}

void console_box(int top, int left, int bottom, int right, int style, std::uint8_t attribute) {
  console_screen().box(top, left, bottom, right, style, attribute);
  render();
}

// Needs no render(): only cells written or scrolled in later take the attribute.
void console_set_attribute(std::uint8_t attribute) { console_screen().set_attribute(attribute); }

void console_use_bios() { state().bios = true; }

bool console_is_terminal() {
  ConsoleState& s = state();
  if (s.terminal < 0) {
    const char* term = std::getenv("TERM");
    // An unset TERM does not rule out a terminal; only "dumb" does.
    s.terminal = stdout_is_terminal() && !(term != nullptr && std::strcmp(term, "dumb") == 0) ? 1 : 0;
  }
  return s.terminal == 1;
}

// Overrides the detection, even one already made.
void console_set_terminal(bool on) { state().terminal = on ? 1 : 0; }

// Takes effect only when both are above 0, otherwise the terminal is asked; nothing is redrawn
// until the next render().
void console_set_terminal_size(int rows, int columns) {
  state().fixed_rows = rows;
  state().fixed_columns = columns;
}

}  // namespace platform
