#include "message/stored_text.h"

#include <algorithm>

#include "bbsdata/layouts.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"

namespace message {

namespace {
constexpr char kCtrlZ = 0x1A;
}  // namespace

std::string stored_line(std::string piece) {
  bbs::strip_newline(piece);
  if (piece.empty()) piece = " ";
  return piece + '\r';
}

void StoredLines::close_piece() {
  if (piece_.empty() || ended_) return;
  lines_.push_back(stored_line(std::move(piece_)));
  piece_.clear();
  if (lines_.size() == static_cast<std::size_t>(bbs::kMaxStoredLines)) ended_ = true;
}

bool StoredLines::take(char c) {
  if (ended_) return false;
  if (c == kCtrlZ) {
    close_piece();
    ended_ = true;
    return false;
  }
  piece_ += c;
  if (c == '\n' || piece_.size() == bbs::kStoredLineLength) close_piece();
  return !ended_;
}

bool StoredLines::take(std::string_view run) {
  while (!run.empty() && !ended_) {
    // What fills the piece, or ends it at a line end; a Ctrl-Z goes by itself.
    const std::size_t room = bbs::kStoredLineLength - piece_.size();
    std::size_t span = std::min(run.size(), room);
    for (std::size_t i = 0; i < span; ++i) {
      if (run[i] == '\n') span = i + 1;
      else if (run[i] == kCtrlZ) span = i;
    }
    if (span == 0) return take(run[0]);  // a Ctrl-Z ends the text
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

std::vector<std::string> stored_lines_of_text(const std::string& text) {
  StoredLines lines;
  for (char c : text)
    if (!lines.take(c)) break;
  return lines.finish();
}

std::vector<std::string> stored_lines_of(const std::string& dos_bytes) {
  return stored_lines_of_text(platform::decode_dos_text(dos_bytes));
}

}  // namespace message
