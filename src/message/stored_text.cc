/*
 * Cuts a text arriving in runs into the lines a message stores, and gathers and words the warnings
 * met on the way. StoredLines fills one piece at a time and closes it at a line feed or when it is
 * full; after the last line allowed it takes nothing more. A cut inside a word is reported to
 * TextWarnings under the source line set beforehand, so that line must be set before its
 * characters are taken. TextWarnings merges what it is told by kind and builds the sentences only
 * when texts() is called.
 */
#include "message/stored_text.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "bbsdata/layouts.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"

namespace message {

using platform::kCtrlZ;

std::string stored_line(std::string piece) {
  bbsdata::strip_newline(piece);
  if (piece.empty()) piece = " ";
  piece += '\r';
  return piece;
}

namespace {

// Line numbers and keywords a warning lists at most.
constexpr std::size_t kLinesListed = 5;
constexpr std::size_t kNamesListed = 3;

// "1, 2 and 3"; "1, 2, 3, 4, 5 and 9 others" when more were met than listed.
template <typename T>
std::string listed(const std::vector<T>& items, std::size_t met, const char* more) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with " and " only when nothing is left over; otherwise the count
    // added after the loop brings the " and ".
    if (i > 0) out += i + 1 == items.size() && met == items.size() ? " and " : ", ";
    if constexpr (std::is_same_v<T, int>) out += std::to_string(items[i]);
    else out += items[i];
  }
  if (met > items.size()) out += " and " + std::to_string(met - items.size()) + more;
  return out;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void TextWarnings::note(TextWarning kind, int line, std::size_t amount, const std::string& name) {
  // Only dropped_from_value is split by keyword, so two keywords whose values lost bytes give two
  // warnings; the other kinds share one entry each.
  const std::string key = kind == TextWarning::dropped_from_value ? name : std::string();
  auto found = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.kind == kind && k.key == key; });
  if (found == kinds_.end()) {
    Kind added;
    added.kind = kind;
    added.key = key;
    found = kinds_.insert(kinds_.end(), std::move(added));
  }
  Kind& k = *found;
  k.amount += amount;
  // Only the last line is compared, so lines must come in order: 3, 3, 5 counts two, while 3, 5, 3
  // would count three.
  if (k.line_count == 0 || k.last_line != line) {
    ++k.line_count;
    k.last_line = line;
    if (k.lines.size() < kLinesListed) k.lines.push_back(line);
  }
  // The keywords met, each counted once (the first few listed): a keyword
  // met again is among those listed, or the count has it already.
  if (kind == TextWarning::unknown_keyword &&
      std::find(k.all_names.begin(), k.all_names.end(), name) == k.all_names.end()) {
    k.all_names.push_back(name);
  }
}

void TextWarnings::add(std::string text) { others_.push_back(std::move(text)); }

std::vector<std::string> TextWarnings::texts() const {
  std::vector<std::string> out;
  for (const Kind& k : kinds_) {
    const bool one_line = k.line_count == 1;
    std::string what;
    switch (k.kind) {
      case TextWarning::unknown_keyword:
        // Counted by name: a keyword met on several lines is one keyword,
        // and the lines say where.
        if (k.all_names.size() == 1) {
          // The amount is not used for this kind, since it also grows when the same keyword turns
          // up on another line.
          what = "unknown keyword @" + k.all_names.front() + "@ replaced by a blank";
        } else {
          std::vector<std::string> names;
          for (std::size_t n = 0; n < std::min(kNamesListed, k.all_names.size()); ++n)
            names.push_back("@" + k.all_names[n] + "@");
          what = std::to_string(k.all_names.size()) + " unknown keywords (" + listed(names, k.all_names.size(), " others") +
                 ") replaced by a blank";
        }
        break;
      case TextWarning::dropped_from_value:
        what = counted(k.amount, "Ctrl-Z or NUL byte", "Ctrl-Z or NUL bytes") + " dropped from the value of @" +
               k.key + "@";
        break;
      case TextWarning::nearest_text:
        what = counted(k.amount, "character given its", "characters given their") + " nearest code page 437 text";
        break;
      case TextWarning::no_form:
        what = counted(k.amount, "character", "characters") + " with no code page 437 form replaced by ?";
        break;
      case TextWarning::cut_in_word:
        what = one_line ? "cut at 72 characters in the middle of a word"
                        : std::to_string(k.amount) + " lines cut at 72 characters in the middle of a word";
        break;
    }
    if (one_line) out.push_back("line " + std::to_string(k.lines.front()) + ": " + what);
    else out.push_back(what + " on lines " + listed(k.lines, k.line_count, " others"));
  }
  out.insert(out.end(), others_.begin(), others_.end());
  return out;
}

// Ask before finish(), which moves the lines out and leaves this answer meaningless.
bool StoredLines::full() const { return lines_.size() == static_cast<std::size_t>(bbsdata::kMaxStoredLines); }

void StoredLines::check_cut(char next) {
  if (!cut_pending_) return;
  cut_pending_ = false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (blank(cut_last_) || blank(next) || source_line_ == 0 || warned_line_ == source_line_) return;
  warned_line_ = source_line_;
  if (warnings_ != nullptr) warnings_->note(TextWarning::cut_in_word, source_line_, 1);
}

void StoredLines::close_piece() {
  if (piece_.empty() || ended_) return;
  // The line feed counts towards the 72: 71 characters and a line feed make one full piece that is
  // not a cut. After 72 characters, the line feed becomes a piece of its own, stored as one space.
  if (piece_.size() == bbsdata::kStoredLineLength && piece_.back() != '\n') {
    cut_pending_ = true;
    cut_last_ = piece_.back();
  }
  if (lines_.empty()) lines_.reserve(static_cast<std::size_t>(bbsdata::kMaxStoredLines));
  lines_.push_back(stored_line(std::move(piece_)));
  piece_.clear();
  // The extra character leaves room for the carriage return stored_line() appends to a full piece.
  piece_.reserve(bbsdata::kStoredLineLength + 1);
  if (lines_.size() == static_cast<std::size_t>(bbsdata::kMaxStoredLines)) ended_ = true;
}

namespace {
bool never_stored(char c) { return c == kCtrlZ || c == '\0'; }
}  // namespace

bool StoredLines::take(std::string_view run) {
  while (!run.empty() && !ended_) {
    if (never_stored(run[0])) {
      run.remove_prefix(1);
      continue;
    }
    check_cut(run[0]);
    // What fills the piece, or ends it at a line end, up to a byte never
    // stored.
    const std::size_t room = bbsdata::kStoredLineLength - piece_.size();
    std::size_t span = std::min(run.size(), room);
    // Shortening span also ends the loop. The first character is known to be storable and a full
    // piece is closed at once, so span is at least 1 and each round moves on. "ab", Ctrl-Z, "cd"
    // goes in as two spans of the same piece.
    for (std::size_t i = 0; i < span; ++i) {
      if (run[i] == '\n') span = i + 1;
      else if (never_stored(run[i])) span = i;
    }
    piece_.append(run.substr(0, span));
    if (piece_.back() == '\n' || piece_.size() == bbsdata::kStoredLineLength) close_piece();
    run.remove_prefix(span);
  }
  return !ended_;
}

std::vector<std::string> StoredLines::finish() {
  // Must come before ended_ is set, because close_piece() does nothing once it is. A text with no
  // characters gives no lines at all.
  close_piece();
  ended_ = true;
  return std::move(lines_);
}

}  // namespace message
