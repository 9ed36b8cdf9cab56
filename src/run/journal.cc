/*
 * Keeps a record on disk of the messages a mailing has posted, so that the same command can resume
 * after being cut off without posting them twice. Journal::open must come first: it compares the
 * key of a journal it finds with this run's key and either resumes it or starts a new one.
 * journalled_poster then looks up each letter among the earlier postings, and either raises the
 * counters still missing or posts it, while JournallingEvents adds a line per header and counter.
 * finish removes the file. A journal that cannot be written costs only the chance to resume, not
 * the mailing.
 */
#include "run/journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bbsdata/texts.h"
#include "platform/host_path.h"
#include "recipients/sending_modes.h"
#include "run/config.h"
#include "run/run_output.h"

namespace run {

namespace {

// read_journal compares this line whole, so changing it makes journals written before the change
// count as damaged.
constexpr const char* kFirstLine = "VARO journal 1";
// A journal longer than this is nobody's: it is not read.
constexpr std::int64_t kLargestJournal = std::int64_t{64} << 20;

// The 32-bit FNV-1a hash, which relies on unsigned arithmetic wrapping around. The cast keeps the
// result the same whether char is signed or not; a different result would make written journals
// read as damaged.
std::uint32_t check_of(const std::string& bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Fills the text from the right, four bits at a time, padding with zeros: 0x2f in 4 digits is
// "002f". Bits beyond the given digits are lost. The checks are compared as text, so the width and
// the small letters are part of the format.
std::string hex(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

// A field of a line: blanks, control bytes, '%' and '#' as %XX.
std::string escaped(const std::string& text) {
  // Blanks part the fields and " #" starts the check, so neither may stand in a field as it is,
  // and '%' is escaped to keep the way back unambiguous. "Jo Ann#1" becomes "Jo%20Ann%231". Bytes
  // from 0x80 up are kept.
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == '%' || c == '#' || c == 0x7f)
      out += '%' + hex(c, 2);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Undoes escaped. On failure out may hold the part read so far, so callers must not use it then.
bool unescaped(const std::string& field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Two digits must follow the '%'. In "%20" the size is 3 and 0 + 2 is below it; in "%2" the
    // size is 2, and the field is refused.
    if (i + 2 >= field.size()) return false;
    char* end = nullptr;
    const std::string digits = field.substr(i + 1, 2);
    long value = std::strtol(digits.c_str(), &end, 16);
    // strtol stops at the first character that is no hex digit, so "%2g" leaves end one short and
    // is refused.
    if (digits.size() != 2 || end != digits.c_str() + 2) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// A whole line: its content, a blank, '#' and the check of the content.
std::string line_of(const std::string& content) { return content + " #" + hex(check_of(content), 8) + "\n"; }

// Empty fields are kept, so the count of fields is one more than the count of blanks. The loop
// runs while at equals the size too: "posted 3 7 ", with an empty recipient, has to give four
// fields, the last one empty.
std::vector<std::string> fields_of(const std::string& content) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= content.size()) {
    std::size_t blank = content.find(' ', at);
    if (blank == std::string::npos) blank = content.size();
    fields.push_back(content.substr(at, blank - at));
    at = blank + 1;
  }
  return fields;
}

// Takes digits only, without sign or blank. At most 10 digits fit easily in a long long, so the
// range check after it is reliable: 2147483647 passes and 2147483648 is refused. The value is left
// alone on failure.
bool number_of(const std::string& field, std::int32_t& value) {
  if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string::npos) return false;
  long long n = std::strtoll(field.c_str(), nullptr, 10);
  if (n > INT32_MAX) return false;
  value = static_cast<std::int32_t>(n);
  return true;
}

// These words go into the "raised" lines, and read_postings compares against the same three, so
// both places must change together.
const char* counter_name(posting::Counter counter) {
  switch (counter) {
    case posting::Counter::sender_posted: return "sender";
    case posting::Counter::recipient_waiting: return "waiting";
    case posting::Counter::system_today: return "system";
  }
  return "";
}

// The order is the one read_journal demands. The number of arguments varies, so "begun" marks
// where they end. The letter needs no escaping, as journal_key builds it from hex digits, a size
// and slashes.
std::vector<std::string> key_lines(const JournalKey& key) {
  std::vector<std::string> lines{kFirstLine, "board " + escaped(key.board),
                                 "conference " + std::to_string(key.conference), "letter " + key.letter};
  for (const std::string& argument : key.arguments) lines.push_back("argument " + escaped(argument));
  lines.push_back("begun");
  return lines;
}

// The journal's lines after the key into the postings; false with the
// problem when one does not fit.
bool read_postings(const std::vector<std::string>& contents, std::size_t from, JournalFile& journal) {
  for (std::size_t i = from; i < contents.size(); ++i) {
    const std::vector<std::string> f = fields_of(contents[i]);
    // The list holds one entry for each line of the file, key included, so index + 1 is the line
    // number in the file.
    const std::string where = "line " + std::to_string(i + 1);
    JournalPosting p;
    if (f.size() == 4 && f[0] == "posted" && number_of(f[1], p.ordinal) && number_of(f[2], p.number) &&
        unescaped(f[3], p.recipient)) {
      // Ordinals must rise strictly, though gaps are allowed: 3 then 5 is accepted, 3 then 3 is
      // not. The search from the end below stops early on the strength of this.
      if (!journal.postings.empty() && journal.postings.back().ordinal >= p.ordinal) {
        journal.problem = where + " names a posting out of order";
        return false;
      }
      journal.postings.push_back(p);
      continue;
    }
    std::int32_t ordinal = 0;
    if (f.size() == 3 && f[0] == "raised" && number_of(f[1], ordinal)) {
      // Its posting: ordinals rise, and a counter line follows its posting
      // closely, so the search goes from the end.
      JournalPosting* of = nullptr;
      for (auto q = journal.postings.rbegin(); q != journal.postings.rend() && q->ordinal >= ordinal; ++q)
        if (q->ordinal == ordinal) of = &*q;
      // Points at the flag the line is about: "raised 3 waiting" leads to the waiting flag of
      // posting 3. It is null when the ordinal has no posting or the word is unknown, and a flag
      // already set means the line is repeated.
      bool* counter = of == nullptr          ? nullptr
                      : f[2] == "sender"  ? &of->sender
                      : f[2] == "waiting" ? &of->waiting
                      : f[2] == "system"  ? &of->system
                                          : nullptr;
      if (counter == nullptr || *counter) {
        journal.problem = where + " raises a counter of no posting, or one twice";
        return false;
      }
      *counter = true;
      continue;
    }
    journal.problem = where + " is no journal line";
    return false;
  }
  return true;
}

// On false the caller takes the cause from errno, so the two refusals made here set it themselves.
// The kind and the size are checked before memory is taken and anything is read.
bool read_all(platform::HostFile& file, std::string& bytes) {
  const platform::HostFile::Facts facts = file.facts();
  if (!facts.known) return false;
  if (facts.kind != platform::FileKind::regular) {
    errno = platform::not_regular_error(facts.kind);
    return false;
  }
  if (facts.size > kLargestJournal) {
    errno = EFBIG;
    return false;
  }
  bytes.assign(static_cast<std::size_t>(facts.size), '\0');
  long got = file.read_at(bytes.data(), bytes.size(), 0);
  if (got < 0) return false;
  // The read may return less than the size asked for, and the zero bytes left over must not be
  // taken for content.
  bytes.resize(static_cast<std::size_t>(got));
  return true;
}

}  // namespace

// Builds what tells one mailing from another; open compares it with the key in the journal. The
// letter is held as a hash, its size and a mark for conversion, as in "<16 hex
// digits>/1204/utf-8", so an edited letter of the same name makes a new mailing.
JournalKey journal_key(const RunContext& run, const message::PreparedText& letter) {
  const std::string& letter_text = letter.text;
  const message::RunValues& v = run.setup.values;
  JournalKey key;
  key.board = platform::resolve_path(board_directory(run));
  key.conference = v.conference_number;
  std::uint64_t h = 14695981039346656037ull;
  for (char c : letter_text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  key.letter = hex(h, 16) + "/" + std::to_string(letter_text.size()) + (letter.convert ? "/utf-8" : "");
  // The arguments are kept as they were typed, next to the conference number worked out from them.
  // These six are present even when empty, in this order.
  key.arguments = {v.from_arg, v.to_arg, v.subject_arg, std::to_string(v.private_flag), v.conference_arg,
                   v.message_file_arg};
  if (v.no_check) key.arguments.push_back("NoCheck@");
  // The backslash keeps an upload name apart from the flag above: a file named NoCheck@ is stored
  // as "\NoCheck@". An upload name given but empty is stored as a lone backslash and so differs
  // from none given.
  if (v.upload_name_given) key.arguments.push_back("\\" + v.upload_name);
  return key;
}

std::string mailing_text(const JournalKey& key) {
  std::string text;
  for (const std::string& argument : key.arguments) text += (text.empty() ? "" : " ") + bbsdata::caret_text(argument);
  return text;
}

std::string journal_path(const message::RunValues& values) { return values.start_dir + "/" + kJournalName; }

// Reports a bad journal in its state and problem instead of failing. The checks go from the
// outside in: the file, then each line's check, then the key, then the postings.
JournalFile read_journal(const std::string& path) {
  JournalFile journal;
  if (platform::entry_kind(path) == platform::EntryKind::missing) return journal;
  platform::OpenedFile opened = platform::HostFile::open_entry(path, false);
  std::string bytes;
  if (!opened.ok() || !read_all(opened.file, bytes)) {
    // The cause is either the error of the opening or the errno that read_all left, depending on
    // which step failed.
    journal.state = JournalFile::State::unreadable;
    // The journal is read only at its name, never through a symlink there.
    journal.problem = !opened.ok() && opened.error_number == ELOOP
                          ? "a symlink, which is not followed"
                          : platform::error_text(opened.ok() ? errno : opened.error_number);
    return journal;
  }
  // Emptied by a run that could not remove it, or cut off before its first
  // posting (the key is written with that posting's line): it names none.
  if (bytes.empty()) return journal;
  // Set before the parsing, so that each early return below leaves the journal damaged; only the
  // last step makes it sound.
  journal.state = JournalFile::State::damaged;
  std::vector<std::string> contents;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    // A written line ends in a line feed, so a rest without one is a write that was cut short.
    if (end == std::string::npos) {
      journal.problem = "it ends inside line " + std::to_string(contents.size() + 1);
      return journal;
    }
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    // Searched from the end, since the check is the last thing on the line.
    const std::size_t mark = line.rfind(" #");
    if (mark == std::string::npos || line.substr(mark + 2) != hex(check_of(line.substr(0, mark)), 8)) {
      journal.problem = "line " + std::to_string(contents.size() + 1) + " does not read back as written";
      return journal;
    }
    contents.push_back(line.substr(0, mark));
  }
  // The key: the first line, the board, the conference, the letter, the
  // arguments, then "begun".
  std::size_t i = 0;
  // Takes the next line if it starts with the name and a blank, and moves on; otherwise the
  // position stays. For "conference", the line "conference 12" gives "12".
  auto field = [&](const char* name, std::string& value) {
    if (i >= contents.size() || contents[i].rfind(std::string(name) + " ", 0) != 0) return false;
    value = contents[i++].substr(std::string(name).size() + 1);
    return true;
  };
  std::string board, conference;
  // The tests run from left to right and each takes its line only when the ones before it passed,
  // so their order is the order of the lines in the file.
  if (contents.empty() || contents[i++] != kFirstLine || !field("board", board) ||
      !unescaped(board, journal.key.board) || !field("conference", conference) ||
      !field("letter", journal.key.letter)) {
    journal.problem = "its key is not whole";
    return journal;
  }
  std::int32_t number = 0;
  if (!number_of(conference, number)) {
    journal.problem = "its key is not whole";
    return journal;
  }
  journal.key.conference = number;
  // Ends at the first line that is no argument, which is not used up and must be "begun".
  for (std::string argument, plain; field("argument", argument);) {
    if (!unescaped(argument, plain)) {
      journal.problem = "its key is not whole";
      return journal;
    }
    journal.key.arguments.push_back(plain);
  }
  if (i >= contents.size() || contents[i++] != "begun") {
    journal.problem = "its key is not whole";
    return journal;
  }
  // Postings read before a bad line stay in the list, but the state remains damaged, and open uses
  // the postings of a sound journal only.
  if (!read_postings(contents, i, journal)) return journal;
  journal.state = JournalFile::State::sound;
  return journal;
}

std::string resuming_text(std::int32_t already_posted, const std::string& total) {
  if (total.empty()) return "Resuming: " + std::to_string(already_posted) + " of the selection's messages already posted";
  return "Resuming: " + std::to_string(already_posted) + " of " + total + " already posted";
}

// Takes one of three ways: makes a journal where none exists, resumes one with the same key, or
// replaces any other. Trouble on the way becomes a warning in the result, so the mailing itself
// goes on.
JournalStart Journal::open(const std::string& path, const JournalKey& key) {
  JournalStart start;
  path_ = path;
  bool created = false;
  // Leaves file_ closed, and with that write_line and finish do nothing for the rest of the run.
  auto not_kept = [&](int error) {
    // What this open made goes again, as far as it can.
    if (file_.is_open() || created) platform::remove_entry(path);
    file_.close();
    start.warnings.push_back("no journal kept: " + path + " cannot be written (" + platform::error_text(error) +
                             "): the mailing is posted, but if it is cut off, running it again cannot resume it");
  };
  // Where nothing stands at the name, as after every finished mailing, the
  // journal is made at once: one call, without a look for one first.
  if (platform::OpenedFile fresh = platform::HostFile::create_new_entry(path); fresh.ok()) {
    file_ = std::move(fresh.file);
    // The hook is optional and gets the file while it is still empty, since begin only prepares
    // the key in memory.
    if (made) made(file_, path);
    begin(key);
    return start;
  } else if (fresh.error_number != EEXIST) {
    // Only EEXIST leads on to a look at what stands at the name. With another error, such as a
    // directory that cannot be written, there is no journal for this run.
    not_kept(fresh.error_number);
    return start;
  }
  const JournalFile found = read_journal(path);
  const std::string named = path + " ";
  switch (found.state) {
    case JournalFile::State::absent: break;
    case JournalFile::State::unreadable:
      start.warnings.push_back(named + "cannot be read (" + found.problem + "): it is ignored, and this mailing's replaces it");
      break;
    case JournalFile::State::damaged:
      start.warnings.push_back(named + "is damaged (" + found.problem +
                               "): it is ignored, and this mailing's replaces it");
      break;
    case JournalFile::State::sound:
      // Only a sound journal with an equal key is resumed; the other outcomes add a warning that
      // says why it is not used.
      if (found.key == key) {
        start.resumed = true;
      } else if (found.key.board != key.board) {
        start.warnings.push_back(named + "is from another board (" + bbsdata::caret_text(found.key.board) +
                                 "): it is ignored, and this mailing's replaces it");
      } else {
        start.warnings.push_back(named + "was left by an earlier mailing that was cut off (" +
                                 mailing_text(found.key) + ", " + std::to_string(found.postings.size()) +
                                 " posted): this is a new mailing, and its journal replaces that one");
      }
      break;
  }
  if (start.resumed) {
    platform::OpenedFile opened = platform::HostFile::open_entry(path, true);
    const std::int64_t size = opened.ok() ? opened.file.facts().size : -1;
    if (size < 0) {
      // Read, but not to be written on: the mailing starts afresh, and says so.
      start.resumed = false;
      start.warnings.push_back(named + "names this mailing but cannot be written (" +
                               platform::error_text(opened.ok() ? errno : opened.error_number) +
                               "): it is ignored, and the mailing starts afresh");
    } else {
      file_ = std::move(opened.file);
      // New lines go after the last one in the file. begin is not called on this path, because the
      // key is already written there.
      end_ = size;
      earlier_ = found.postings;
      untaken_.clear();
      for (std::size_t n = 0; n < earlier_.size(); ++n) {
        // Lists the postings by recipient in capitals, so letter case does not matter. A recipient
        // posted at indexes 0 and 4 gets the queue 0, 4, and each entry can answer for one letter
        // only.
        untaken_[bbsdata::upper_ascii(earlier_[n].recipient)].push_back(n);
        // New ordinals have to go on above the highest one in the file, or the next reading would
        // find them out of order and call the journal damaged.
        last_ordinal_ = std::max(last_ordinal_, earlier_[n].ordinal);
      }
      start.already_posted = static_cast<std::int32_t>(earlier_.size());
      return start;
    }
  }
  // The entry is looked up again because it may have gone since it was read, and a missing one
  // needs no removal. If an old journal cannot be removed, nothing is written to it and the run
  // goes without.
  if (found.state != JournalFile::State::absent && platform::entry_kind(path) != platform::EntryKind::missing &&
      !platform::remove_entry(path)) {
    not_kept(errno);
    return start;
  }
  // An empty journal counts as absent and was not removed above, so the name may still be taken
  // here; create_new_entry would refuse it with EEXIST.
  platform::OpenedFile opened = platform::HostFile::create_entry(path);
  created = opened.ok();
  if (!opened.ok()) {
    not_kept(opened.error_number);
    return start;
  }
  file_ = std::move(opened.file);
  if (made) made(file_, path);
  begin(key);
  return start;
}

// The key waits for the first posting's line and goes in the same write: a
// journal with a key and no posting names nothing to resume, and a run cut
// off before its first header leaves an empty journal, which the next run
// takes for none (a new mailing).
void Journal::begin(const JournalKey& key) {
  head_.clear();
  for (const std::string& content : key_lines(key)) head_ += line_of(content);
  end_ = 0;
}

// Finds a posting of the cut-off run that can stand for this letter, or null when it has to be
// posted. The pointer leads into earlier_, so a caller can set its flags.
bbsdata::FileResult<JournalPosting*> Journal::earlier_posting(const std::string& recipient, posting::MessageBase& base,
                                                               int conference) {
  auto named = untaken_.find(bbsdata::upper_ascii(recipient));
  if (named == untaken_.end()) return {bbsdata::FileStatus::success(), nullptr};
  for (std::deque<std::size_t>& left = named->second; !left.empty();) {
    JournalPosting& p = earlier_[left.front()];
    // Taken off the queue before the check, so that no entry is used twice. An entry whose message
    // is not whole in the message base is passed over, and when none is left the letter is posted
    // anew.
    left.pop_front();
    bbsdata::FileResult<bool> held = base.holds_whole_message(conference, p.number);
    if (!held.ok()) return {held.status};
    if (held.value) return {bbsdata::FileStatus::success(), &p};
  }
  return {bbsdata::FileStatus::success(), nullptr};
}

// Has to be written before the counters of the same ordinal, because a "raised" line without its
// posting makes the journal damaged.
void Journal::posted(std::int32_t ordinal, std::int32_t number, const std::string& recipient) {
  write_line("posted " + std::to_string(ordinal) + " " + std::to_string(number) + " " + escaped(recipient));
}

void Journal::raised(std::int32_t ordinal, posting::Counter counter) {
  write_line("raised " + std::to_string(ordinal) + " " + counter_name(counter));
}

void Journal::write_line(const std::string& content) {
  // Without a journal, or after it was withdrawn, the events still arrive and are dropped here.
  if (!file_.is_open()) return;
  const std::string line = head_ + line_of(content);
  // A short write may set no errno. Cleared first, an errno of 0 afterwards means just that, and
  // it is reported as a full disk.
  errno = 0;
  if (file_.write_at(line.data(), line.size(), end_) != static_cast<long>(line.size())) {
    withdraw(errno != 0 ? errno : ENOSPC);
    return;
  }
  // The key goes out in front of the first line only, so it is dropped once that write has
  // succeeded.
  head_.clear();
  end_ += static_cast<std::int64_t>(line.size());
}

// A journal without this line would name too few postings, and a later
// run would post the rest again: it goes, or is at least left empty (a
// journal that is not whole is never trusted).
void Journal::withdraw(int error) {
  // Removal is tried first. The truncation needs the file still open, so the close comes after it;
  // once closed, later lines are ignored by write_line.
  bool gone = platform::remove_entry(path_);
  if (!gone) gone = file_.truncate(0);
  file_.close();
  if (!lost) return;
  lost(path_ + " could not be written (" + platform::error_text(error) + ") and " +
       (gone ? "was withdrawn: if this mailing is cut off, running it again cannot resume it"
             : "could not be withdrawn: remove it before the same command is run again, or that run skips recipients "
               "it names"));
}

// Returns an empty text when nothing is left to resume from, otherwise a warning for the user. To
// be called after a mailing is complete, since it gives up the record of what was posted.
std::string Journal::finish() {
  if (!file_.is_open()) return {};
  file_.close();
  if (platform::remove_entry(path_)) return {};
  // Saved now, because the opening below may change errno and the message is to name why the
  // removal failed.
  const int error = errno;
  platform::OpenedFile opened = platform::HostFile::open_entry(path_, true);
  // An emptied journal is read as none, so it does as well as a removed one.
  if (opened.ok() && opened.file.truncate(0)) return {};
  return path_ + " could not be removed (" + platform::error_text(error) +
         "): remove it before the same command is run again, or that run skips the recipients it names";
}

namespace {

// The run's own events for a posting, and the journal's lines beside them:
// the header's number and each counter as it is raised.
class JournallingEvents final : public posting::PostingEvents {
 public:
  JournallingEvents(posting::PostingEvents& screen, Journal& journal, std::int32_t ordinal, const std::string& recipient)
      : screen_(screen), journal_(journal), ordinal_(ordinal), recipient_(recipient) {}
  void warning(const std::string& text) override { screen_.warning(text); }
  void leftovers_settled(const std::string& text) override { screen_.leftovers_settled(text); }
  void leftovers_refused(const std::string& text) override { screen_.leftovers_refused(text); }
  void posting_started(const posting::Letter& letter) override { screen_.posting_started(letter); }
  void header_written(std::int32_t number) override {
    // The journal comes before the screen: if the run is cut off between the two, the posting is
    // already on record and is not made again.
    journal_.posted(ordinal_, number, recipient_);
    screen_.header_written(number);
  }
  void counter_raised(posting::Counter counter) override {
    journal_.raised(ordinal_, counter);
    screen_.counter_raised(counter);
  }
  void posting_done() override { screen_.posting_done(); }

 private:
  posting::PostingEvents& screen_;
  Journal& journal_;
  std::int32_t ordinal_;
  // A reference, so the name must outlive this object. In journalled_poster it belongs to the
  // letter, which lasts for the whole call.
  const std::string& recipient_;
};

}  // namespace

// The returned function holds references to the run, the journal and the message base, so all
// three must outlive it. The journal should be open by then, or the earlier postings are unknown.
recipients::Poster journalled_poster(RunContext& run, Journal& journal, posting::MessageBase& base) {
  return [&run, &journal, &base](const posting::Letter& letter,
                                 const posting::UserRecord& record) -> bbsdata::FileStatus {
    const std::string& recipient = letter.recipient;
    const int conference = run.setup.values.conference_number;
    bbsdata::FileResult<JournalPosting*> earlier = journal.earlier_posting(recipient, base, conference);
    // If the message base cannot be checked, the failure is passed on; posting anyway could give
    // the recipient the message twice.
    if (!earlier.ok()) return earlier.status;
    if (JournalPosting* p = earlier.value; p != nullptr) {
      // Posted by the run that was cut off: what it left undone is done now.
      ++run.tallies.posted;
      // Uses the ordinal of the earlier posting, so that the new "raised" lines belong to the
      // "posted" line already in the file.
      JournallingEvents events(run.out, journal, p->ordinal, recipient);
      // The three flags tell which counters the earlier run had raised. With only "raised 3
      // sender" in the journal they are true, false, false.
      if (bbsdata::FileStatus s = posting::raise_counters(run.board, letter, conference, run.tallies.system_record,
                                                          events, {p->sender, p->waiting, p->system});
          !s.ok())
        return s;
      // Tests the flags as the journal gave them, so it must stand before they are all set below.
      // A posting that was already complete gets no line in the log.
      if (!(p->sender && p->waiting && p->system))
        run.out.log("Resumed : message " + std::to_string(p->number) + " to " + bbsdata::caret_text(recipient) +
                    " was posted by the run that was cut off; its counters are raised now\n");
      p->sender = p->waiting = p->system = true;
      return bbsdata::FileStatus::success();
    }
    JournallingEvents events(run.out, journal, journal.next_ordinal(), recipient);
    return posting::post_message(run.board, base, run.setup, run.letter, letter, record, events, run.tallies);
  };
}

}  // namespace run
