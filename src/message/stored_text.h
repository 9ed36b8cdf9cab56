// The lines a message stores of its text: pieces of at most 72 characters
// (a line end closes a piece early), each ended by a carriage return, an
// empty one made one space, at most 193 of them. A Ctrl-Z or NUL byte is
// never stored: each would end the text a reader shows.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace message {

// One piece as it is stored: its line feed removed, an empty piece made one
// space, ended by a carriage return.
std::string stored_line(std::string piece);

// Takes a text character by character and cuts it into the stored lines,
// so that a writer can stop as soon as nothing more would be stored.
class StoredLines {
 public:
  // The next character (a Ctrl-Z or NUL is dropped); false once the text
  // is complete (193 lines): what follows would not be stored.
  bool take(char c);
  // The same for each character of the run.
  bool take(std::string_view run);
  bool complete() const { return ended_; }
  // Whether all 193 lines are taken.
  bool full() const;
  // The lines, the last unfinished piece among them.
  std::vector<std::string> finish();
  // The line of the message file the next characters come from (from 1),
  // for the warnings; 0: none is known.
  void set_source_line(int line) { source_line_ = line; }
  // A line of the message file cut at 72 characters in the middle of a
  // word: "line N: cut at 72 characters in the middle of a word", once a line.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  void close_piece();
  void check_cut(char next);
  std::string piece_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  bool cut_pending_ = false;  // a piece just filled: is the next character part of its word?
  char cut_last_ = 0;
  int source_line_ = 0, warned_line_ = 0;
  std::vector<std::string> warnings_;
};

// The stored lines of DOS text bytes (CR LF as a line end, the data
// ending at the first Ctrl-Z).
std::vector<std::string> stored_lines_of(const std::string& dos_bytes);

}  // namespace message
