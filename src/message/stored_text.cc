#include "message/stored_text.h"

#include <algorithm>

#include "bbsdata/layouts.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"

namespace message {

using platform::kCtrlZ;

std::string stored_line(std::string piece) {
  bbs::strip_newline(piece);
  if (piece.empty()) piece = " ";
  piece += '\r';
  return piece;
}

bool StoredLines::full() const { return lines_.size() == static_cast<std::size_t>(bbs::kMaxStoredLines); }

void StoredLines::check_cut(char next) {
  if (!cut_pending_) return;
  cut_pending_ = false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (blank(cut_last_) || blank(next) || source_line_ == 0 || warned_line_ == source_line_) return;
  warned_line_ = source_line_;
  warnings_.push_back("line " + std::to_string(source_line_) + ": cut at 72 characters in the middle of a word");
}

void StoredLines::close_piece() {
  if (piece_.empty() || ended_) return;
  if (piece_.size() == bbs::kStoredLineLength && piece_.back() != '\n') {
    cut_pending_ = true;
    cut_last_ = piece_.back();
  }
  if (lines_.empty()) lines_.reserve(static_cast<std::size_t>(bbs::kMaxStoredLines));
  lines_.push_back(stored_line(std::move(piece_)));
  piece_.clear();
  piece_.reserve(bbs::kStoredLineLength + 1);
  if (lines_.size() == static_cast<std::size_t>(bbs::kMaxStoredLines)) ended_ = true;
}

namespace {
bool never_stored(char c) { return c == kCtrlZ || c == '\0'; }
}  // namespace

bool StoredLines::take(char c) {
  if (ended_) return false;
  if (never_stored(c)) return true;
  check_cut(c);
  piece_ += c;
  if (c == '\n' || piece_.size() == bbs::kStoredLineLength) close_piece();
  return !ended_;
}

bool StoredLines::take(std::string_view run) {
  while (!run.empty() && !ended_) {
    if (never_stored(run[0])) {
      run.remove_prefix(1);
      continue;
    }
    check_cut(run[0]);
    // What fills the piece, or ends it at a line end, up to a byte never
    // stored.
    const std::size_t room = bbs::kStoredLineLength - piece_.size();
    std::size_t span = std::min(run.size(), room);
    for (std::size_t i = 0; i < span; ++i) {
      if (run[i] == '\n') span = i + 1;
      else if (never_stored(run[i])) span = i;
    }
    piece_.append(run.substr(0, span));
    if (piece_.back() == '\n' || piece_.size() == bbs::kStoredLineLength) close_piece();
    run.remove_prefix(span);
  }
  return !ended_;
}

std::vector<std::string> StoredLines::finish() {
  close_piece();
  ended_ = true;
  return std::move(lines_);
}

std::vector<std::string> stored_lines_of(const std::string& dos_bytes) {
  StoredLines lines;
  lines.take(platform::decode_dos_text(dos_bytes));
  return lines.finish();
}

}  // namespace message
