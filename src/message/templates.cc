#include "message/templates.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <iterator>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "message/stored_text.h"
#include "platform/dos_text.h"

namespace message {

namespace {

namespace user = bbs::user_record;
namespace sys = bbs::system_record;

// Where a keyword's value comes from: the loaded recipient's record, the
// system record, and the run.
struct Sources {
  bbs::ConstBytes user, system;
  RunContext& run;
  std::int32_t user_count;  // records in the user file
  std::string user_text(std::size_t offset, std::size_t width) const { return bbs::get_text(user, offset, width); }
  std::string name() const { return user_text(user::kUserName, user::kUserNameWidth); }
  std::string last_on() const { return user_text(user::kLastOn, user::kLastOnWidth); }
  std::string user16(std::size_t offset) const { return std::to_string(bbs::get_i16(user, offset)); }
  std::string user32(std::size_t offset) const { return std::to_string(bbs::get_i32(user, offset)); }
  std::string system16(std::size_t offset) const { return std::to_string(bbs::get_i16(system, offset)); }
  std::string system32(std::size_t offset) const { return std::to_string(bbs::get_i32(system, offset)); }
};

std::string before_space(const std::string& text) { return text.substr(0, text.find(' ')); }
std::string after_space(const std::string& text) {
  std::size_t at = text.find(' ');
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

struct Keyword {
  const char* name;
  std::string (*value)(const Sources&);
};

// Every placeholder @NAME@ and how its value is made, whole (never cut).
constexpr Keyword kKeywords[] = {
    {"ALIAS", [](const Sources& s) { return s.user_text(user::kAlias, user::kAliasWidth); }},
    {"BBSSTARTDATE", [](const Sources& s) { return bbs::get_text(s.system, sys::kBbsStartDate, sys::kDateWidth); }},
    {"BIRTHDATE", [](const Sources& s) { return s.user_text(user::kBirthDate, user::kDateWidth); }},
    {"BOARDNAME", [](const Sources& s) { return bbs::get_text(s.system, sys::kBoardName, sys::kBoardNameWidth); }},
    {"CALLS", [](const Sources& s) { return s.user16(user::kCalls); }},
    {"CALLSTODAY", [](const Sources& s) { return s.user16(user::kCallsToday); }},
    {"CITY", [](const Sources& s) { return s.user_text(user::kCity, user::kCityWidth); }},
    {"DOWNLOADS", [](const Sources& s) { return s.user32(user::kDownloads); }},
    {"FIRST", [](const Sources& s) { return before_space(s.name()); }},
    {"KDOWNLOADED", [](const Sources& s) { return s.user32(user::kKDownloaded); }},
    {"KUPLOADED", [](const Sources& s) { return s.user32(user::kKUploaded); }},
    {"LASTDATEON", [](const Sources& s) { return before_space(s.last_on()); }},
    {"LASTFILECHECK", [](const Sources& s) { return s.user_text(user::kLastFileCheck, user::kDateWidth); }},
    {"LASTTIMEON", [](const Sources& s) { return after_space(s.last_on()); }},
    {"MESSAGES", [](const Sources& s) { return s.user32(user::kMessagesPosted); }},
    {"MESSAGESTODAY", [](const Sources& s) { return s.system16(sys::kMessagesToday); }},
    {"NODE", [](const Sources& s) { return std::to_string(bbs::leading_number16(s.run.settings.node_number_text)); }},
    {"ORIGINAL", [](const Sources& s) { return s.user_text(user::kOriginalDate, user::kDateWidth); }},
    {"PHONE", [](const Sources& s) { return s.user_text(user::kPhone, user::kPhoneWidth); }},
    {"SECURITY", [](const Sources& s) { return s.user16(user::kSecurityLevel); }},
    {"SYSTEMCALLS", [](const Sources& s) { return s.system32(sys::kSystemCalls); }},
    {"SYSTEMCALLSTODAY", [](const Sources& s) { return s.system16(sys::kSystemCallsToday); }},
    {"SUBSCRIPTIONDATE", [](const Sources& s) { return s.user_text(user::kSubscriptionDate, user::kDateWidth); }},
    {"TIMELEFT", [](const Sources& s) { return s.user16(user::kTimeLeft); }},
    {"TOTALCONFERENCES", [](const Sources& s) { return std::to_string(s.run.board.conference_count); }},
    {"TOTALFILEAREAS", [](const Sources& s) { return std::to_string(s.run.board.file_area_count); }},
    {"TOTALNODES", [](const Sources& s) { return s.system16(sys::kTotalNodes); }},
    // The record count as the BBS's 16-bit field holds it.
    {"TOTALUSERS",
     [](const Sources& s) { return std::to_string(static_cast<std::int16_t>(s.user_count)); }},
    {"UPLOADS", [](const Sources& s) { return s.user32(user::kUploads); }},
    {"UPLOADSTODAY", [](const Sources& s) { return s.system16(sys::kUploadsToday); }},
    {"USER", [](const Sources& s) { return s.name(); }},
    {"DOWNLOADSTODAY", [](const Sources& s) { return s.system16(sys::kDownloadsToday); }},
    {"EXTRAFILE",
     [](const Sources& s) { return s.run.values.upload_name_given ? s.run.values.upload_name : std::string(); }},
};
static_assert(std::size(kKeywords) == kTemplateKeywordCount);

// Each repetition replaces one placeholder; a line needs at most one per @
// it holds, and replacement texts may bring a few rounds more of their own.
constexpr std::size_t kExtraRepetitions = 64;

}  // namespace

const std::array<const char*, kTemplateKeywordCount> template_keywords = [] {
  std::array<const char*, kTemplateKeywordCount> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = kKeywords[k].name;
  return names;
}();

bbs::FileResult<TemplateValues> fill_template_values(RunContext& run) {
  bbs::FileResult<std::int32_t> users = run.board.user_file.record_count();
  if (!users.ok()) return {users.status};
  const Sources sources{run.board.user_file.bytes(), run.board.system_file.bytes(), run, users.value};
  bbs::FileResult<TemplateValues> values;
  for (std::size_t k = 0; k < values.value.size(); ++k) values.value[k] = kKeywords[k].value(sources);
  return values;
}

namespace {

using platform::kCtrlZ;

// The message text as lines of characters: DOS text decoded as it is read
// (CR LF a line end, the text ending at Ctrl-Z) and, for a UTF-8 file, each
// character converted to its code page 437 byte. Nothing is copied: the
// characters are taken one at a time from the bytes.
class MessageLines {
 public:
  MessageLines(std::string_view bytes, bool dos_text, bool convert)
      : bytes_(bytes.substr(0, dos_text ? bytes.find(kCtrlZ) : std::string_view::npos)),
        dos_text_(dos_text),
        convert_(convert) {}

  // Starts the next line; false after the last.
  bool next_line() {
    if (line_end_ >= bytes_.size()) return false;
    line_start_ = at_ = line_end_;
    std::size_t newline = bytes_.find('\n', at_);
    line_end_ = newline == std::string_view::npos ? bytes_.size() : newline + 1;
    return true;
  }
  // The line's next character (its line feed the last), -1 after it.
  int get() {
    if (pending_at_ < pending_.size()) return static_cast<unsigned char>(pending_[pending_at_++]);
    if (at_ >= line_end_) return -1;
    if (dos_text_ && bytes_[at_] == '\r' && at_ + 1 < bytes_.size() && bytes_[at_ + 1] == '\n') ++at_;
    auto byte = static_cast<unsigned char>(bytes_[at_]);
    if (!convert_ || byte < 0x80) {
      ++at_;
      return byte;
    }
    pending_.clear();
    pending_at_ = 0;
    convert_one(pending_);
    if (pending_.empty()) return get();  // a character that is dropped
    return static_cast<unsigned char>(pending_[pending_at_++]);
  }
  // Characters of the line converted to code page 437 text other than
  // their own byte, so far: transliterated, and replaced by '?'.
  std::size_t transliterated() const { return transliterated_; }
  std::size_t replaced() const { return replaced_; }
  // Appends the line's characters before the next `stop` to out, at most
  // about max of them; gives stop when it is next, -1 at the line's end,
  // and 0 when max was reached first. The stop is not taken.
  int take_until(std::string& out, char stop, std::size_t max) {
    // What a converted character left (never a stop: no conversion makes
    // an @ or a line end).
    out.append(pending_, pending_at_);
    pending_.clear();
    pending_at_ = 0;
    const std::size_t limit = std::min(line_end_, at_ + max);
    std::size_t span = at_;
    auto flush = [&] { out.append(bytes_.data() + span, at_ - span); };
    while (at_ < limit) {
      const char c = bytes_[at_];
      if (c == stop) {
        flush();
        return static_cast<unsigned char>(stop);
      }
      if (c == '\r' && dos_text_) {
        flush();
        int taken = get();
        if (taken >= 0) out += static_cast<char>(taken);
        span = at_;
        continue;
      }
      if (convert_ && static_cast<unsigned char>(c) >= 0x80) {
        flush();
        convert_one(out);
        span = at_;
        continue;
      }
      ++at_;
    }
    flush();
    return at_ >= line_end_ ? -1 : 0;
  }
  // The character at the current place, converted, to out.
  void convert_one(std::string& out) {
    Conversion how = Conversion::exact;
    at_ += cp437_of_utf8(bytes_.substr(at_, std::min<std::size_t>(4, line_end_ - at_)), out, how);
    transliterated_ += how == Conversion::transliterated;
    replaced_ += how == Conversion::replaced;
  }
  // Lines of the text not taken whole: the rest of the current one, if any
  // is left, and every line after it.
  std::size_t lines_left() const {
    std::size_t left = at_ < line_end_ || pending_at_ < pending_.size() ? 1 : 0;
    std::string_view after = bytes_.substr(line_end_);
    left += static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n'));
    if (!after.empty() && after.back() != '\n') ++left;
    return left;
  }
  // Whether a placeholder sign is still to come on the line.
  bool sign_ahead() const { return bytes_.substr(at_, line_end_ - at_).find('@') != std::string_view::npos; }
  // Placeholder signs in the whole line (conversion neither makes nor
  // takes any).
  std::size_t signs_in_line() const {
    return static_cast<std::size_t>(std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(line_start_),
                                               bytes_.begin() + static_cast<std::ptrdiff_t>(line_end_), '@'));
  }
  bool line_has_sign() const {
    return bytes_.substr(line_start_, line_end_ - line_start_).find('@') != std::string_view::npos;
  }

 private:
  std::string_view bytes_;
  bool dos_text_, convert_;
  std::size_t line_start_ = 0, line_end_ = 0, at_ = 0;
  std::string pending_;  // the rest of a character converted to more than one
  std::size_t pending_at_ = 0;
  std::size_t transliterated_ = 0, replaced_ = 0;
};

// What is left of a line while it is expanded: replacement texts stacked in
// front of the line's own remaining characters.
class Rest {
 public:
  explicit Rest(MessageLines& line) : line_(line) {}

  // The k-th character ahead, -1 beyond the end of the line.
  int peek(std::size_t k) {
    for (auto piece = stack_.rbegin(); piece != stack_.rend(); ++piece) {
      std::size_t left = piece->size();
      if (k < left) return static_cast<unsigned char>((*piece)[k]);
      k -= left;
    }
    while (ahead_.size() - ahead_at_ <= k) {
      // A block of the line at a time: a keyword is looked at whole.
      const std::size_t had = ahead_.size();
      const int next = line_.take_until(ahead_, '\n', kPeekBlock);
      if (ahead_.size() > had) continue;
      if (next != '\n') return -1;
      ahead_ += static_cast<char>(line_.get());
    }
    return static_cast<unsigned char>(ahead_[ahead_at_ + k]);
  }
  void drop(std::size_t n) {
    while (n > 0 && !stack_.empty()) {
      std::string_view& front = stack_.back();
      std::size_t taken = std::min(n, front.size());
      front.remove_prefix(taken);
      n -= taken;
      if (front.empty()) stack_.pop_back();
    }
    std::size_t taken = std::min(n, ahead_.size() - ahead_at_);
    ahead_at_ += taken;
    n -= taken;
    if (ahead_at_ == ahead_.size()) {
      ahead_.clear();
      ahead_at_ = 0;
    }
    while (n > 0 && line_.get() >= 0) --n;
  }
  // Moves the characters before the next @ to out (at most about
  // kRunChars of them from the line at a time) and gives what follows
  // them: '@', -1 at the end of the line, or kMore.
  static constexpr int kMore = 256;
  static constexpr std::size_t kPeekBlock = 80;  // more than a keyword and its signs
  static constexpr std::size_t kRunChars = 4096;
  int take_until_sign(std::string& out) {
    while (!stack_.empty()) {
      std::string_view& front = stack_.back();
      std::size_t at = front.find('@');
      out.append(front.substr(0, at));
      if (at != std::string_view::npos) {
        front.remove_prefix(at);
        return '@';
      }
      stack_.pop_back();
    }
    if (ahead_at_ < ahead_.size()) {
      std::string_view ahead = std::string_view(ahead_).substr(ahead_at_);
      std::size_t at = ahead.find('@');
      out.append(ahead.substr(0, at));
      if (at != std::string_view::npos) {
        ahead_at_ += at;
        return '@';
      }
      ahead_.clear();
      ahead_at_ = 0;
    }
    int next = line_.take_until(out, '@', kRunChars);
    if (next == '@') {
      line_.get();
      ahead_.assign(1, '@');
      return '@';
    }
    return next < 0 ? -1 : kMore;
  }
  // Whether an @ follows the one the rest begins with, on this line.
  bool second_sign_ahead() const {
    bool first = true;
    for (auto piece = stack_.rbegin(); piece != stack_.rend(); ++piece) {
      if (piece->substr(first ? 1 : 0).find('@') != std::string_view::npos) return true;
      first = false;
    }
    std::string_view ahead = std::string_view(ahead_).substr(ahead_at_);
    if (ahead.substr(first && !ahead.empty() ? 1 : 0).find('@') != std::string_view::npos) return true;
    return line_.sign_ahead();
  }
  // The text goes before the rest (a replacement, expanded in its turn).
  void push_front(std::string_view text) {
    if (!text.empty()) stack_.push_back(text);
  }

 private:
  MessageLines& line_;
  std::vector<std::string_view> stack_;  // back: the front of the rest
  std::string ahead_;                    // the line's characters peeked at
  std::size_t ahead_at_ = 0;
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

// Where expanded characters go, a run at a time; false when no more are
// wanted.
using Sink = bool (*)(void* to, std::string_view run);

bool to_string(void* to, std::string_view run) {
  static_cast<std::string*>(to)->append(run);
  return true;
}
bool to_stored_lines(void* to, std::string_view run) { return static_cast<StoredLines*>(to)->take(run); }

constexpr std::string_view kBlank = " ";
// No keyword of the table is longer.
constexpr std::size_t kLongestKeyword = 20;
constexpr bool keywords_fit() {
  for (const Keyword& k : kKeywords)
    if (std::char_traits<char>::length(k.name) > kLongestKeyword) return false;
  return true;
}
static_assert(keywords_fit());

// The replacement text of a keyword; a blank for one that is not known
// (noted, except for @@).
std::string_view replacement_for(const std::string& keyword, const TemplateValues& values, const PassNotes& notes) {
  // The keywords by their length, each with its place in the table: a
  // keyword is compared with the few of its own length only.
  struct ByLength {
    std::vector<std::pair<std::string_view, std::size_t>> names[kLongestKeyword + 1];
  };
  static const ByLength index = [] {
    ByLength by_length;
    for (std::size_t k = 0; k < std::size(kKeywords); ++k) {
      std::string_view name = kKeywords[k].name;
      by_length.names[name.size()].emplace_back(name, k);
    }
    return by_length;
  }();
  if (keyword.size() <= kLongestKeyword)
    for (const auto& [name, k] : index.names[keyword.size()])
      if (name == keyword) {
        if (notes.dropped != nullptr && (*notes.dropped)[k] > 0) {
          const std::size_t n = (*notes.dropped)[k];
          notes.warn(TextWarning::dropped_from_value, n, std::string(name));
        }
        return values[k];
      }
  if (!keyword.empty()) notes.warn(TextWarning::unknown_keyword, 1, bbs::caret_text(keyword));
  return kBlank;
}

// Expands the current line into the sink: the leftmost placeholder is
// replaced until no @ is left or the rounds run out (one per @ of the line
// and kExtraRepetitions more), each round at most once; an unknown keyword
// and @@ become one space, a keyword is at most 71 characters long (the
// placeholder then takes those and its two signs), and an @ without a
// second one on the line is kept as written with the rest of the line. Every
// character is taken and given once: the work is linear in the line and its
// replacements. False when the sink wanted no more.
// The rest and the run buffer serve line after line: a line leaves them
// empty.
bool expand_current_line(MessageLines& line, Rest& rest, std::string& run, const TemplateValues& values,
                         Sink sink, void* to, const PassNotes& notes) {
  std::size_t rounds = 0, round_limit = 0;
  // The line's characters gather in run and go to the sink a run at a time.
  run.clear();
  auto flush = [&] {
    bool wanted = run.empty() || sink(to, run);
    run.clear();
    return wanted;
  };
  for (;;) {
    int c;
    while ((c = rest.take_until_sign(run)) == Rest::kMore)
      if (!flush()) return false;
    if (run.size() >= Rest::kRunChars && !flush()) return false;
    if (c < 0) return flush();
    // An @ with no second one on its line is no placeholder (an e-mail
    // address): it and the rest of the line stay as written.
    if (!rest.second_sign_ahead()) break;
    if (rounds >= kExtraRepetitions) {
      if (round_limit == 0) round_limit = kExtraRepetitions + line.signs_in_line();
      if (rounds >= round_limit) break;
    }
    ++rounds;
    std::string keyword;
    for (std::size_t k = 1; keyword.size() < bbs::kExtractCapacity; ++k) {
      int next = rest.peek(k);
      if (next < 0 || next == '@') break;
      keyword += static_cast<char>(next);
    }
    rest.drop(keyword.size() + 2);
    rest.push_front(replacement_for(keyword, values, notes));
  }
  // The rounds ran out, or no placeholder is left: the rest as it stands.
  for (;;) {
    int c = rest.take_until_sign(run);
    if (c == '@') {
      run += '@';
      rest.drop(1);
    }
    if ((c < 0 || run.size() >= Rest::kRunChars) && !flush()) return false;
    if (c < 0) return true;
  }
}

// The whole text into the sink for the loaded recipient: every line that
// holds an @ expanded unless NoCheck@ was given, the template values made
// at the first such line.
bbs::FileStatus expand_text(RunContext& run, MessageLines& text, Sink sink, void* to, PassNotes& notes,
                            StoredLines* stored = nullptr) {
  Rest rest(text);
  std::string chars;  // a run of characters on their way to the sink
  bbs::FileResult<TemplateValues> values;
  DroppedBytes dropped{};
  bool filled = false;
  while (text.next_line()) {
    ++notes.line;
    if (stored != nullptr) stored->set_source_line(notes.line);
    const std::size_t transliterated = text.transliterated(), replaced = text.replaced();
    bool wanted = true;
    if (!run.values.no_check && text.line_has_sign()) {
      if (!filled) {
        values = fill_template_values(run);
        if (!values.ok()) return values.status;
        dropped = drop_text_ends(values.value);
        notes.dropped = &dropped;
        filled = true;
      }
      wanted = expand_current_line(text, rest, chars, values.value, sink, to, notes);
    } else {
      for (int next = 0; wanted && next >= 0;) {
        chars.clear();
        next = text.take_until(chars, '\n', Rest::kRunChars);
        if (next == '\n') chars += static_cast<char>(text.get());
        wanted = chars.empty() || sink(to, chars);
        if (next == '\n') break;
      }
    }
    if (text.transliterated() > transliterated)
      notes.warn(TextWarning::nearest_text, text.transliterated() - transliterated);
    if (text.replaced() > replaced) notes.warn(TextWarning::no_form, text.replaced() - replaced);
    if (!wanted) break;
  }
  // A text longer than a message stores: say what went.
  if (stored != nullptr && stored->full() && notes.warnings != nullptr) {
    const std::size_t left = text.lines_left();
    if (left > 0)
      notes.warnings->add(std::to_string(left) + " line" + (left == 1 ? "" : "s") + " beyond the " +
                                std::to_string(bbs::kMaxStoredLines) + " a message stores dropped" +
                                (conference_without_signature(run.settings, run.values.conference_number)
                                     ? ""
                                     : ", the signature with them"));
  }
  return bbs::FileStatus::success();
}

}  // namespace

std::string expand_line(const std::string& line, const TemplateValues& values) {
  MessageLines text(line, false, false);
  Rest rest(text);
  std::string chars, expanded;
  TemplateValues cleaned;
  const TemplateValues* used = &values;
  if (any_text_end(values)) {
    cleaned = values;
    drop_text_ends(cleaned);
    used = &cleaned;
  }
  if (text.next_line()) expand_current_line(text, rest, chars, *used, to_string, &expanded, PassNotes{});
  return expanded;
}

bbs::FileResult<std::string> expand_message_text(RunContext& run, const std::string& text) {
  MessageLines lines(text, false, run.convert_message_text);
  bbs::FileResult<std::string> expanded;
  PassNotes notes;
  expanded.status = expand_text(run, lines, to_string, &expanded.value, notes);
  return expanded;
}

bbs::FileResult<StoredText> stored_text_for_recipient(RunContext& run, const std::string& signed_bytes) {
  MessageLines lines(signed_bytes, true, run.convert_message_text);
  StoredLines stored;
  StoredText text;
  TextWarnings warnings;
  stored.set_warnings(&warnings);
  PassNotes notes;
  notes.warnings = &warnings;
  bbs::FileStatus status = expand_text(run, lines, to_stored_lines, &stored, notes, &stored);
  if (!status.ok()) return {status};
  text.lines = stored.finish();
  text.warnings = warnings.texts();
  return {bbs::FileStatus::success(), std::move(text)};
}

}  // namespace message
