// The lines a message stores of its text: pieces of at most 72 characters
// (a line end closes a piece early), each ended by a carriage return, an
// empty one made one space, at most 193 of them. A Ctrl-Z or NUL byte is
// never stored: each would end the text a reader shows.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace message {

// What a text pass changed without a word otherwise, gathered by kind, so
// that a letter with 150 unknown keywords gives one warning and not 150.
// A kind met on one line of the message file reads as it always did
// ("line 3: unknown keyword @FRIST@ replaced by a blank"); met on more, it
// is one line with the count, the first few line numbers and how many more
// ("150 unknown keywords (@A@, @B@, @C@ and 147 others) replaced by a blank
// on lines 1, 2, 3, 4, 5 and 145 more").
enum class TextWarning {
  unknown_keyword,     // one a placeholder; the keyword as written (caret text)
  dropped_from_value,  // the Ctrl-Z or NUL bytes a value lost, one kind per keyword
  nearest_text,        // characters given their nearest code page 437 text
  no_form,             // characters with no code page 437 form replaced by ?
  cut_in_word,         // a line cut at 72 characters in the middle of a word
};
class TextWarnings {
 public:
  // On a line of the message file (from 1): amount of what the kind counts
  // (characters, bytes; 1 for a keyword or a cut), name the keyword.
  void note(TextWarning kind, int line, std::size_t amount, const std::string& name = {});
  // A warning of its own, said as it is, after the kinds.
  void add(std::string text);
  // One text per kind in the order each was first met, then the others.
  std::vector<std::string> texts() const;
  bool empty() const { return kinds_.empty() && others_.empty(); }

 private:
  struct Kind {
    TextWarning kind{};
    std::string key;  // the keyword of dropped_from_value
    std::size_t amount = 0;
    std::vector<int> lines;  // the first few, each once
    std::size_t line_count = 0;
    int last_line = 0;
    std::vector<std::string> all_names;  // every one, each once, in the order met
  };
  std::vector<Kind> kinds_;
  std::vector<std::string> others_;
};

// One piece as it is stored: its line feed removed, an empty piece made one
// space, ended by a carriage return.
std::string stored_line(std::string piece);

// Takes a text character by character and cuts it into the stored lines,
// so that a writer can stop as soon as nothing more would be stored.
class StoredLines {
 public:
  // The characters of the run (a Ctrl-Z or NUL is dropped); false once the
  // text is complete (193 lines): what follows would not be stored.
  bool take(std::string_view run);
  // Whether all 193 lines are taken.
  bool full() const;
  // The lines, the last unfinished piece among them.
  std::vector<std::string> finish();
  // The line of the message file the next characters come from (from 1),
  // for the warnings; 0: none is known.
  void set_source_line(int line) { source_line_ = line; }
  // The lines of the message file cut at 72 characters in the middle of a
  // word (TextWarning::cut_in_word, once a line) go here while it is set.
  void set_warnings(TextWarnings* warnings) { warnings_ = warnings; }

 private:
  void close_piece();
  void check_cut(char next);
  std::string piece_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  bool cut_pending_ = false;  // a piece just filled: is the next character part of its word?
  char cut_last_ = 0;
  int source_line_ = 0, warned_line_ = 0;
  TextWarnings* warnings_ = nullptr;
};

}  // namespace message
