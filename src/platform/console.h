// The text-mode console: an in-memory screen of 80 by 25 cells (a code page
// 437 byte and an attribute each) and a renderer that shows it on a terminal
// with escape sequences. Without a terminal nothing is rendered.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};

// The cell buffer and the console operations on it, free of any terminal.
class TextScreen {
 public:
  TextScreen();
  void clear();  // blanks with attribute 07, position (0, 0)
  void move(int row, int column);
  // Writes bytes at the output position with the current attribute:
  // printable bytes advance and wrap; LF, VT and FF go to column 0 of the
  // next row (scrolling below the last row); CR to column 0; BS one column
  // left (not past 0); TAB to the next multiple of 8 (not past the last
  // column); BEL is passed over (the bells go to standard output).
  void print(const std::string& bytes);
  // Writes every byte as a character cell, control bytes included (they
  // show as their glyphs): for data, which must not move the cursor.
  void print_text(const std::string& bytes);
  void fill_box(int top, int left, int bottom, int right, std::uint8_t character,
                std::uint8_t attribute);
  // Style 3: corners D5 B8 D4 BE, verticals B3, horizontals CD.
  void box(int top, int left, int bottom, int right, int style, std::uint8_t attribute);
  void set_attribute(std::uint8_t attribute) { attribute_ = attribute; }
  const Cell& cell(int row, int column) const { return cells_[at(row)][at(column)]; }
  int row() const { return row_; }
  int column() const { return column_; }
  // The characters of one row as bytes (for tests and plain output).
  std::string row_text(int row) const;
  // Cells changed since the last call, as a bit per cell; cleared by take.
  bool take_dirty(int row, int column);
  bool scrolled_since_render() const { return scrolled_; }
  void mark_rendered() { scrolled_ = false; }

 private:
  // A row or column on the screen (0 or more) as an index of the cells.
  static std::size_t at(int position) { return static_cast<std::size_t>(position); }
  void put(std::uint8_t character);
  void line_feed();
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  std::array<std::array<bool, kScreenColumns>, kScreenRows> dirty_{};
  int row_ = 0;
  int column_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool scrolled_ = false;
};

// The UTF-8 glyph of a code page 437 byte (0x00 and 0xFF show as a blank,
// control codes as their CP437 pictures), so no byte can reach the terminal
// as a control sequence.
const char* cp437_glyph(std::uint8_t byte);

// The program's console. Every operation changes the screen and, on a
// terminal, renders the changed cells at once.
TextScreen& console_screen();
void console_clear_screen();  // the "cls" of the design: clears screen and terminal
void console_open();
void console_close();
void console_move(int row, int column);
void console_print(const std::string& bytes);
void console_print_text(const std::string& bytes);
void console_fill_box(int top, int left, int bottom, int right, std::uint8_t character,
                      std::uint8_t attribute);
void console_box(int top, int left, int bottom, int right, int style, std::uint8_t attribute);
void console_set_attribute(std::uint8_t attribute);
void console_use_bios();
// True when the screen is shown on a terminal (standard output is one and
// TERM is not "dumb").
bool console_is_terminal();
// Forces terminal rendering on or off (tests).
void console_set_terminal(bool on);
// Fixes the terminal size the renderer clips to (tests); 0, 0 asks the
// terminal again (TIOCGWINSZ, 80 by 25 when it does not tell).
void console_set_terminal_size(int rows, int columns);

}  // namespace platform
