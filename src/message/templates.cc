#include "message/templates.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "message/stored_text.h"
#include "platform/dos_text.h"

namespace message {

namespace {

// Each repetition replaces one placeholder; a line needs at most one per @
// it holds, and replacement texts may bring a few rounds more of their own.
constexpr std::size_t kExtraRepetitions = 64;

using platform::kCtrlZ;

// One line of the message text: its characters before the line end, and
// the line end ("\n", or nothing for a last line without one).
struct Line {
  std::string_view body, end;
};

// The message text line by line, as views of its bytes: for DOS text a
// CR LF is the line end and the text ends at the first Ctrl-Z.
class Lines {
 public:
  Lines(std::string_view bytes, bool dos_text)
      : rest_(bytes.substr(0, dos_text ? bytes.find(kCtrlZ) : std::string_view::npos)), dos_text_(dos_text) {}

  // The next line; false after the last.
  bool next(Line& line) {
    if (rest_.empty()) return false;
    const std::size_t newline = rest_.find('\n');
    if (newline == std::string_view::npos) {
      line = {rest_, {}};
      rest_ = {};
      return true;
    }
    const bool cr_lf = dos_text_ && newline > 0 && rest_[newline - 1] == '\r';
    line = {rest_.substr(0, newline - (cr_lf ? 1 : 0)), kLineEnd};
    rest_.remove_prefix(newline + 1);
    return true;
  }
  // The lines after the one last given.
  std::size_t lines_after() const {
    std::size_t count = static_cast<std::size_t>(std::count(rest_.begin(), rest_.end(), '\n'));
    return count + (!rest_.empty() && rest_.back() != '\n' ? 1 : 0);
  }

 private:
  static constexpr std::string_view kLineEnd = "\n";
  std::string_view rest_;
  bool dos_text_;
};

// UTF-8 characters to code page 437, counting those that do not keep their
// own byte: transliterated, and replaced by '?'.
struct Converter {
  std::size_t transliterated = 0, replaced = 0;
  // Appends the characters of text from `at` to out until `until` is
  // reached (a character is taken whole, so a little beyond it); gives
  // where it stopped.
  std::size_t convert(std::string_view text, std::size_t at, std::size_t until, std::string& out) {
    while (at < until) {
      if (static_cast<unsigned char>(text[at]) < 0x80) {
        out += text[at++];
        continue;
      }
      Conversion how = Conversion::exact;
      at += cp437_of_utf8(text.substr(at, std::min<std::size_t>(4, text.size() - at)), out, how);
      transliterated += how == Conversion::transliterated;
      replaced += how == Conversion::replaced;
    }
    return at;
  }
};

// What is left of a line while it is expanded: replacement texts stacked in
// front of the line's own remaining text. For a UTF-8 text the line is
// converted a block at a time as the expansion reaches it. One rest serves
// line after line.
class Rest {
 public:
  void start(const Line& line, Converter* converter) {
    stack_.clear();
    line_ = raw_ = {};
    (converter == nullptr ? line_ : raw_) = line.body;
    end_ = line.end;
    converter_ = converter;
  }
  bool empty() { return front() == nullptr; }
  // Whether the rest begins with an @.
  bool at_sign() {
    const std::string_view* piece = front();
    return piece != nullptr && piece->front() == '@';
  }
  // Takes up to max characters from the front, stopping before an @ when
  // before_sign is set.
  std::string_view take(std::size_t max, bool before_sign) {
    std::string_view* piece = front();
    if (piece == nullptr) return {};
    std::size_t n = std::min(max, piece->size());
    if (before_sign) n = std::min(n, piece->find('@'));
    const std::string_view taken = piece->substr(0, n);
    piece->remove_prefix(n);
    if (piece->empty() && piece != &line_) stack_.pop_back();
    return taken;
  }
  // Whether an @ follows the one the rest begins with (no conversion makes
  // or takes one, so the bytes not yet converted tell).
  bool second_sign_ahead() const {
    std::size_t from = 1;
    for (auto piece = stack_.rbegin(); piece != stack_.rend(); ++piece, from = 0)
      if (piece->find('@', from) != std::string_view::npos) return true;
    return line_.find('@', from) != std::string_view::npos || raw_.find('@') != std::string_view::npos;
  }
  // The keyword of the placeholder the rest begins with: the characters
  // after its @ up to the next one, at most kExtractCapacity of them.
  std::string keyword() {
    if (line_.size() <= bbsdata::kExtractCapacity + 1 && !raw_.empty()) {
      // The keyword may reach past what is converted of the line.
      std::string more(line_);
      raw_.remove_prefix(converter_->convert(raw_, 0, std::min(raw_.size(), kBlock), more));
      buffer_ = std::move(more);
      line_ = buffer_;
    }
    // Most often the whole placeholder is in the piece it begins in.
    const std::string_view front = stack_.empty() ? line_ : stack_.back();
    if (const std::size_t end = front.find('@', 1); end != std::string_view::npos && end <= bbsdata::kExtractCapacity + 1)
      return std::string(front.substr(1, end - 1));
    std::string keyword;
    std::size_t from = 1;
    auto gather = [&](std::string_view piece) {
      for (std::size_t i = from; i < piece.size(); ++i) {
        if (piece[i] == '@' || keyword.size() == bbsdata::kExtractCapacity) return true;
        keyword += piece[i];
      }
      from = 0;
      return false;
    };
    for (auto piece = stack_.rbegin(); piece != stack_.rend(); ++piece)
      if (gather(*piece)) return keyword;
    if (!gather(line_)) gather(end_);
    return keyword;
  }
  void drop(std::size_t n) {
    while (n > 0 && !empty()) n -= take(n, false).size();
  }
  // The text goes before the rest (a replacement, expanded in its turn).
  void push_front(std::string_view text) {
    if (!text.empty()) stack_.push_back(text);
  }

 private:
  static constexpr std::size_t kBlock = 4096;  // bytes of the line converted at a time
  // The piece the rest begins with, the line's next block made ready when
  // it is its turn; null at the end of the line.
  std::string_view* front() {
    if (!stack_.empty()) return &stack_.back();
    if (line_.empty() && !raw_.empty()) {
      buffer_.clear();
      raw_.remove_prefix(converter_->convert(raw_, 0, std::min(raw_.size(), kBlock), buffer_));
      line_ = buffer_;
    }
    if (line_.empty() && raw_.empty()) std::swap(line_, end_);
    return line_.empty() ? nullptr : &line_;
  }

  std::vector<std::string_view> stack_;  // back: the front of the rest
  std::string_view line_;                // the line's own text, ready
  std::string_view raw_;                 // the line's bytes still to convert
  std::string_view end_;                 // the line end, after all of them
  Converter* converter_ = nullptr;
  std::string buffer_;  // what line_ views of a converted line
};

// The bytes a value never brings into the text: a Ctrl-Z ends a DOS text
// (a BBS reader, varo-list) and a NUL the message text. A user record's
// field may hold a Ctrl-Z (a phone "12<Ctrl-Z>34"); both are dropped, as a
// NUL in the message file is.
bool ends_text(char c) { return c == kCtrlZ || c == '\0'; }
using DroppedBytes = std::array<std::size_t, kTemplateKeywordCount>;
// Drops those bytes from every value; gives how many each lost.
DroppedBytes drop_text_ends(TemplateValues& values) {
  DroppedBytes dropped{};
  for (std::size_t k = 0; k < values.size(); ++k) dropped[k] = std::erase_if(values[k], ends_text);
  return dropped;
}
bool any_text_end(const TemplateValues& values) {
  return std::any_of(values.begin(), values.end(),
                     [](const std::string& v) { return std::any_of(v.begin(), v.end(), ends_text); });
}

// What the pass notes while it goes: the message file's line it is on, and
// the warnings; none is kept when warnings is null. dropped: the bytes each
// value lost (drop_text_ends), said where the value goes in.
// A keyword noted on a line is noted there once.
struct PassNotes {
  int line = 0;
  TextWarnings* warnings = nullptr;
  const DroppedBytes* dropped = nullptr;
  mutable int noted_line = 0;
  mutable std::vector<std::pair<TextWarning, std::string>> noted;
  void warn(TextWarning kind, std::size_t amount, const std::string& name = {}) const {
    if (warnings == nullptr) return;
    if (noted_line != line) {
      noted.clear();
      noted_line = line;
    }
    if (kind == TextWarning::unknown_keyword || kind == TextWarning::dropped_from_value) {
      std::pair<TextWarning, std::string> key{kind, name};
      if (std::find(noted.begin(), noted.end(), key) != noted.end()) return;
      noted.push_back(std::move(key));
    }
    warnings->note(kind, line, amount, name);
  }
};

// Where the expanded text goes, a run of characters at a time.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // False when no more characters are wanted.
  virtual bool take(std::string_view run) = 0;
  // The message file's line (from 1) the next characters come from.
  virtual void start_line(int /*line*/) {}
};

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool take(std::string_view run) override {
    out_.append(run);
    return true;
  }

 private:
  std::string& out_;
};

class StoredLinesSink final : public TextSink {
 public:
  explicit StoredLinesSink(StoredLines& lines) : lines_(lines) {}
  bool take(std::string_view run) override { return lines_.take(run); }
  void start_line(int line) override { lines_.set_source_line(line); }

 private:
  StoredLines& lines_;
};

// Characters gather into runs of about this many on their way to a sink.
constexpr std::size_t kRunChars = 4096;

constexpr std::string_view kBlank = " ";
// The replacement text of a keyword; a blank for one that is not known
// (noted, except for @@).
std::string_view replacement_for(const std::string& keyword, const TemplateValues& values, const PassNotes& notes) {
  // The keywords by their length, each with its place in the table: a
  // keyword is compared with the few of its own length only.
  static const auto by_length = [] {
    std::array<std::vector<std::pair<std::string_view, std::size_t>>, bbsdata::kExtractCapacity + 1> names;
    for (std::size_t k = 0; k < template_keywords.size(); ++k) {
      const std::string_view name = template_keywords[k];
      names[std::min(name.size(), bbsdata::kExtractCapacity)].emplace_back(name, k);
    }
    return names;
  }();
  for (const auto& [name, k] : by_length[std::min(keyword.size(), bbsdata::kExtractCapacity)]) {
    if (name != keyword) continue;
    if (notes.dropped != nullptr && (*notes.dropped)[k] > 0)
      notes.warn(TextWarning::dropped_from_value, (*notes.dropped)[k], std::string(name));
    return values[k];
  }
  if (!keyword.empty()) notes.warn(TextWarning::unknown_keyword, 1, bbsdata::caret_text(keyword));
  return kBlank;
}

// How far a line went into the sink.
enum class LineEnd { whole, stopped_at_end, stopped_inside };

// Expands one line into the sink: the leftmost placeholder is replaced
// until no @ is left or the rounds run out (one per @ of the line and
// kExtraRepetitions more); an unknown keyword and @@ become one space, a
// keyword is at most 71 characters long (the placeholder then takes those
// and the character after them), and an @ without a second one on the line
// is kept as written with the rest of the line. Each character is taken
// and given once: the work is linear in the line and its replacements. The
// characters go to the sink in runs of kRunChars or more, and at the line
// end. The rest and the run buffer `chars` serve line after line.
LineEnd expand_one_line(const Line& line, Converter* converter, const TemplateValues& values, TextSink& sink,
                        const PassNotes& notes, Rest& rest, std::string& chars) {
  rest.start(line, converter);
  const std::size_t round_limit =
      kExtraRepetitions + static_cast<std::size_t>(std::count(line.body.begin(), line.body.end(), '@'));
  chars.clear();
  auto pass_on_full_run = [&] {
    if (chars.size() < kRunChars) return true;
    const bool wanted = sink.take(chars);
    chars.clear();
    return wanted;
  };
  for (std::size_t rounds = 0; !rest.empty();) {
    if (!rest.at_sign()) {
      chars.append(rest.take(kRunChars, true));
      if (!pass_on_full_run()) return LineEnd::stopped_inside;
      continue;
    }
    // An @ with no second one on its line is no placeholder (an e-mail
    // address): it and the rest of the line stay as written.
    if (rounds++ >= round_limit || !rest.second_sign_ahead()) break;
    const std::string keyword = rest.keyword();
    rest.drop(keyword.size() + 2);
    rest.push_front(replacement_for(keyword, values, notes));
  }
  while (!rest.empty()) {
    chars.append(rest.take(kRunChars, false));
    if (!pass_on_full_run()) return LineEnd::stopped_inside;
  }
  return chars.empty() || sink.take(chars) ? LineEnd::whole : LineEnd::stopped_at_end;
}

// A line without placeholders into the sink as it is, a block of kRunChars
// of its bytes at a time (converted when the text is UTF-8); the line end
// goes with the block that reaches it, or alone after a block that ends
// just before it.
LineEnd pass_line_on(const Line& line, Converter* converter, TextSink& sink, std::string& chars) {
  const std::size_t size = line.body.size();
  for (std::size_t at = 0;;) {
    const std::size_t limit = at + kRunChars;
    std::string_view block;
    if (converter == nullptr) {
      block = line.body.substr(std::min(at, size), kRunChars);
      at = std::min(size, limit);
    } else {
      chars.clear();
      at = converter->convert(line.body, at, std::min(size, limit), chars);
      block = chars;
    }
    const bool last = at >= size && (line.end.empty() || at < limit);
    if (!block.empty() && !sink.take(block)) return last ? LineEnd::stopped_at_end : LineEnd::stopped_inside;
    if (last) return line.end.empty() || sink.take(line.end) ? LineEnd::whole : LineEnd::stopped_at_end;
  }
}

// The template values for the recipient, made when a line first
// needs them, with the Ctrl-Z and NUL bytes each lost.
class ValuesWhenNeeded {
 public:
  explicit ValuesWhenNeeded(const TemplateSources& sources) : sources_(sources) {}
  const TemplateValues* get(PassNotes& notes) {
    if (!made_) {
      made_ = true;
      values_ = fill_template_values(sources_);
      dropped_ = drop_text_ends(values_.value);
      notes.dropped = &dropped_;
    }
    return values_.ok() ? &values_.value : nullptr;
  }
  bbsdata::FileStatus status() const { return values_.status; }

 private:
  const TemplateSources& sources_;
  bbsdata::FileResult<TemplateValues> values_;
  DroppedBytes dropped_{};
  bool made_ = false;
};

// What the conversion of one line changed, noted for it.
void note_conversions(const Converter& after, const Converter& before, const PassNotes& notes) {
  if (after.transliterated > before.transliterated)
    notes.warn(TextWarning::nearest_text, after.transliterated - before.transliterated);
  if (after.replaced > before.replaced) notes.warn(TextWarning::no_form, after.replaced - before.replaced);
}

// The whole text into the sink for the recipient: every line that
// holds an @ expanded unless NoCheck@ was given, the template values made
// at the first such line. Sets lines_left to the lines not taken whole when
// the sink wanted no more.
bbsdata::FileStatus expand_text(const TemplateSources& sources, Lines& lines, bool convert, TextSink& sink, PassNotes& notes,
                            std::size_t& lines_left) {
  std::string chars;
  Rest rest;
  ValuesWhenNeeded values(sources);
  Converter converter;
  Converter* const converting = convert ? &converter : nullptr;
  lines_left = 0;
  Line line;
  while (lines.next(line)) {
    sink.start_line(++notes.line);
    const Converter before = converter;
    LineEnd end = LineEnd::whole;
    if (!sources.setup.values.no_check && line.body.find('@') != std::string_view::npos) {
      const TemplateValues* filled = values.get(notes);
      if (filled == nullptr) return values.status();
      end = expand_one_line(line, converting, *filled, sink, notes, rest, chars);
    } else {
      end = pass_line_on(line, converting, sink, chars);
    }
    note_conversions(converter, before, notes);
    if (end != LineEnd::whole) {
      lines_left = lines.lines_after() + (end == LineEnd::stopped_inside ? 1 : 0);
      break;
    }
  }
  return bbsdata::FileStatus::success();
}

}  // namespace

std::string expand_line(const std::string& line, const TemplateValues& values) {
  TemplateValues cleaned;
  const TemplateValues* used = &values;
  if (any_text_end(values)) {
    cleaned = values;
    drop_text_ends(cleaned);
    used = &cleaned;
  }
  Lines lines(line, false);
  Line first;
  std::string chars, expanded;
  StringSink sink(expanded);
  Rest rest;
  if (lines.next(first)) expand_one_line(first, nullptr, *used, sink, PassNotes{}, rest, chars);
  return expanded;
}

bbsdata::FileResult<std::string> expand_message_text(const TemplateSources& sources, const std::string& text,
                                                     bool convert) {
  Lines lines(text, false);
  bbsdata::FileResult<std::string> expanded;
  StringSink sink(expanded.value);
  PassNotes notes;
  std::size_t lines_left = 0;
  expanded.status = expand_text(sources, lines, convert, sink, notes, lines_left);
  return expanded;
}

bbsdata::FileResult<StoredText> stored_text_for_recipient(const TemplateSources& sources, const PreparedText& text) {
  Lines lines(text.text, true);
  StoredLines stored;
  TextWarnings warnings;
  stored.set_warnings(&warnings);
  StoredLinesSink sink(stored);
  PassNotes notes;
  notes.warnings = &warnings;
  std::size_t lines_left = 0;
  bbsdata::FileStatus status = expand_text(sources, lines, text.convert, sink, notes, lines_left);
  if (!status.ok()) return {status};
  // A text longer than a message stores: say what went.
  if (stored.full() && lines_left > 0)
    warnings.add(std::to_string(lines_left) + " line" + (lines_left == 1 ? "" : "s") + " beyond the " +
                 std::to_string(bbsdata::kMaxStoredLines) + " a message stores dropped" +
                 (conference_without_signature(sources.setup.settings, sources.setup.values.conference_number)
                      ? ""
                      : ", the signature with them"));
  StoredText stored_text;
  stored_text.lines = stored.finish();
  stored_text.warnings = warnings.texts();
  return {bbsdata::FileStatus::success(), std::move(stored_text)};
}

}  // namespace message
