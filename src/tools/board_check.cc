/*
 * Compares headers, texts, user names and index slots that are already in memory, and describes
 * what does not agree as Finding values. check_conference walks the headers once: header_problems
 * judges each alone, the message numbers are compared in order, and the byte ranges of the texts
 * are collected as Spans, which overlaps_and_gaps then sorts and sweeps. Along the way it fills
 * ConferenceFacts, from which the repairs take the lengths to cut to. check_name_indexes works in
 * both directions, from users to slots by probing and from slots back to users. finding_line and
 * finding_json turn the results into output.
 */
#include "tools/board_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_hash.h"
#include "bbsdata/name_index.h"
#include "bbsdata/texts.h"
#include "tools/message_base.h"

namespace tools {

namespace {

namespace h = bbsdata::message_header;
namespace idx = bbsdata::index_entry;
namespace user = bbsdata::user_record;

// The notes in note_text_shape spell 72 and 193 out as text, so a change of either limit has to be
// made there too.
constexpr std::size_t kMaxLineCharacters = 72;
constexpr std::size_t kMaxLines = 193;

// A fault without its place: check_conference adds the file and record, while header_damage keeps
// the detail alone.
struct Problem {
  std::string kind, detail;
};

std::string number(std::int64_t value) { return std::to_string(value); }

// A view of record number index, counted from 0, with no copy made. Nothing checks the range here:
// callers must stay below the count of whole records, and the vector must outlive the view.
bbsdata::ConstBytes record_at(const std::vector<std::uint8_t>& bytes, std::size_t index, std::size_t size) {
  return bbsdata::ConstBytes(bytes.data() + index * size, size);
}

// The hash check of one stored name. A name that fills its field may have
// been cut from a longer one, whose hash the header holds: it cannot be
// checked.
void check_hash(bbsdata::ConstBytes header, std::size_t name_offset, std::size_t hash_offset, const char* which,
                std::vector<Problem>& problems) {
  std::string name = bbsdata::get_text(header, name_offset, h::kNameWidth);
  if (name.size() >= h::kNameWidth - 1) return;
  std::int32_t stored = bbsdata::get_i32(header, hash_offset);
  std::int32_t expected = bbsdata::name_hash(name);
  if (stored != expected)
    problems.push_back({"hash_mismatch", std::string(which) + "_hash " + number(stored) + " is not " + number(expected) +
                                             ", the hash of \"" + printable_text(name) + "\""});
}

// Shared by check_conference and header_damage, so a header is judged by the same rules in both.
// The hashes are checked even when the text is out of range, since they depend on the header
// alone.
std::vector<Problem> header_problems(bbsdata::ConstBytes header, const std::vector<std::uint8_t>& texts,
                                     const std::string& text_file) {
  std::vector<Problem> problems;
  // Widened to 64 bits before they are added: an offset and a length of 2000000000 each sum to
  // 4000000000, which would not fit in 32 bits and could slip past the range check.
  std::int64_t offset = bbsdata::get_i32(header, h::kTextOffset);
  std::int64_t length = bbsdata::get_i32(header, h::kTextLength);
  auto size = static_cast<std::int64_t>(texts.size());
  // The end byte counts in the length, so even an empty text has length 1. Passing this test also
  // guarantees that the range below is not empty and that end - 1 may be read.
  if (offset < 0 || length < 1 || offset + length > size) {
    problems.push_back({"text_outside", "text at offset " + number(offset) + ", length " + number(length) +
                                            " lies outside " + text_file + " (" + number(size) + " bytes)"});
  } else {
    auto begin = texts.begin() + offset, end = begin + length;
    auto zeros = std::count(begin, end, std::uint8_t{0});
    // The missing end byte is tested first, so at most one text_end is reported per header. For
    // the six bytes "ab", 0, "cd", 0 the end is right but zeros is 2, and the message names byte 2
    // of 6.
    if (*(end - 1) != 0)
      problems.push_back({"text_end", "the text does not end with its 0 byte"});
    else if (zeros != 1)
      problems.push_back({"text_end", "the text holds a 0 byte before its end, at byte " +
                                          number(std::find(begin, end, std::uint8_t{0}) - begin) + " of " +
                                          number(length)});
  }
  check_hash(header, h::kFromName, h::kFromHash, "from", problems);
  check_hash(header, h::kToName, h::kToHash, "to", problems);
  // Empty when nothing is wrong, which header_damage passes on as an empty string.
  return problems;
}

// Notes on a text that the board's own editor may write: lines over 72
// characters, more than 193 lines.
void note_text_shape(const std::vector<std::uint8_t>& texts, std::int64_t offset, std::int64_t length,
                     const Finding& where, std::vector<Finding>& findings) {
  // Needs a range wholly inside the file and a length of at least 1, which check_conference
  // ensures before it calls. The last byte is left out as the end byte.
  std::string_view text(reinterpret_cast<const char*>(texts.data()) + offset, static_cast<std::size_t>(length - 1));
  std::size_t lines = 0, long_lines = 0, longest = 0;
  // A carriage return closes a line rather than starting a new one: "ab", CR, "cd", CR counts as 2
  // lines, an empty line between two returns counts as one, and an empty text has 0 lines.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    std::size_t characters = end - at;
    ++lines;
    if (characters > kMaxLineCharacters) ++long_lines;
    longest = std::max(longest, characters);
    at = end + 1;
  }
  // Copies file and record from where; the one copy is then refilled for each kind of note, so a
  // text can yield both.
  Finding note = where;
  note.severity = Severity::note;
  if (long_lines > 0) {
    note.kind = "long_lines";
    note.detail = number(static_cast<std::int64_t>(long_lines)) + " lines longer than 72 characters, the longest " +
                  number(static_cast<std::int64_t>(longest));
    findings.push_back(note);
  }
  if (lines > kMaxLines) {
    note.kind = "many_lines";
    note.detail = "the text holds " + number(static_cast<std::int64_t>(lines)) + " lines, more than 193";
    findings.push_back(note);
  }
}

// The bytes of the text file that one header points to.
struct Span {
  std::int64_t begin, end, record;
  bool whole;  // the text lies wholly inside the file
};

// What bytes that no header points to look like: whether they hold a text
// closed by its end byte, one cut short, or only 0 bytes, and how they begin.
std::string unreferenced_look(const std::vector<std::uint8_t>& texts, std::int64_t begin, std::int64_t end) {
  constexpr std::int64_t kShown = 40;
  auto first = texts.begin() + begin, last = texts.begin() + end;
  const auto zeros = std::count(first, last, std::uint8_t{0});
  // Tested first, so that a single 0 byte is called padding and not a text made of its end byte
  // alone. Callers pass a range of at least one byte.
  if (zeros == end - begin) return "only 0 bytes";
  std::string look;
  if (zeros == 0)
    look = "no end byte among them, a text cut short";
  else if (zeros == 1 && *(last - 1) == 0)
    look = "a text whose header was never written";
  else
    look = number(zeros) + " end bytes among them";
  std::string shown(first, first + std::min(kShown, end - begin));
  return look + "; they begin \"" + printable_text(shown) + (end - begin > kShown ? "...\"" : "\"");
}

// One pass over the spans sorted by where they begin: a span that begins
// before the farthest end of the whole texts before it overlaps that text;
// a span that begins beyond the farthest end of all before it leaves bytes
// that no header points to, as do the bytes behind the last end (which
// becomes referenced_end).
std::vector<Finding> overlaps_and_gaps(std::vector<Span>& spans, const std::vector<std::uint8_t>& texts,
                                       const std::string& header_file, const std::string& text_file,
                                       std::int64_t& referenced_end) {
  // Example: records 1, 2 and 3 claim bytes 0 to 100, 50 to 80 and 120 to 150 of a 200 byte file.
  // Record 2 overlaps record 1, the 20 bytes from 100 are a gap, the last 50 from 150 are the
  // tail, and referenced_end becomes 150.
  std::vector<Finding> findings;
  // The sweep relies on this order. For equal starts the lower record comes first, so the overlap
  // is reported against the later one. The caller's vector is left sorted.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.record < b.record; });
  // Points into spans, which must not grow or be reordered during the loop.
  const Span* farthest_whole = nullptr;
  std::int64_t covered = 0;
  for (const Span& span : spans) {
    if (span.begin > covered) {
      Finding gap{text_file, 0, "unreferenced_text",
                  number(span.begin - covered) + " bytes from offset " + number(covered) + ", before the text of record " +
                      number(span.record) + ", belong to no header: " + unreferenced_look(texts, covered, span.begin)};
      gap.offset = covered;
      gap.length = span.begin - covered;
      findings.push_back(std::move(gap));
    }
    // Raised before the test for whole texts, so a text cut at the end of the file still covers
    // its bytes and they are not reported as belonging to no header.
    covered = std::max(covered, span.end);
    if (!span.whole) continue;
    if (farthest_whole != nullptr && span.begin < farthest_whole->end)
      findings.push_back({header_file, span.record, "texts_overlap",
                          "its text (bytes " + number(span.begin) + " to " + number(span.end) +
                              ") overlaps that of record " + number(farthest_whole->record) + " (bytes " +
                              number(farthest_whole->begin) + " to " + number(farthest_whole->end) + ")"});
    // A shorter text nested in a longer one does not replace it: later spans must still be
    // compared with the one that reaches farthest.
    if (farthest_whole == nullptr || span.end > farthest_whole->end) farthest_whole = &span;
  }
  // With no spans this is 0, and the whole file is reported as the tail.
  referenced_end = covered;
  const auto size = static_cast<std::int64_t>(texts.size());
  if (size > covered) {
    Finding tail{text_file, 0, "unreferenced_text",
                 "the last " + number(size - covered) + " bytes, from offset " + number(covered) +
                     ", belong to no header: a text whose header was never written"};
    tail.offset = covered;
    tail.length = size - covered;
    findings.push_back(std::move(tail));
  }
  return findings;
}

void escape_json(std::string& out, std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the test for
    // control characters; as unsigned they are copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out += c;
    }
  }
}

// An index read whole: slot s (from 1) is entry s - 1.
struct IndexView {
  // A reference, not a copy: the vector must outlive the view.
  const std::vector<std::uint8_t>& bytes;
  // The division drops an entry cut short at the end of the file, and entries beyond kSlotCount
  // are ignored. name and user_number must be given slots from 1 to this count.
  std::int64_t slots() const {
    return std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size() / idx::kSize), idx::kSlotCount);
  }
  std::string name(std::int64_t slot) const {
    return bbsdata::get_text(record_at(bytes, static_cast<std::size_t>(slot - 1), idx::kSize), idx::kIndexName,
                         idx::kIndexNameWidth);
  }
  std::int32_t user_number(std::int64_t slot) const {
    // Keeps the low 16 bits as an unsigned number, so a stored -1 reads as 65535 and no user
    // number comes out negative.
    return static_cast<std::uint16_t>(
        bbsdata::get_i32(record_at(bytes, static_cast<std::size_t>(slot - 1), idx::kSize), idx::kUserNumber));
  }
  // The BBS's probe, over the slots as read.
  std::int64_t probe(const std::string& name) const {
    return bbsdata::probe_slots(name, [&](std::int32_t slot) -> std::optional<std::string> {
      // An index shorter than the probe expects answers with no value instead of being read past
      // its end; an unused slot within it answers with its empty name.
      if (slot > slots()) return std::nullopt;
      return this->name(slot);
    });
  }
};

// Finding the name is not enough, the slot must also give this user's number. If users 3 and 8
// share a name, both probes end at the same slot, so at least one of them is reported. The finding
// is placed on the user record, not on the index slot.
void check_user_found(const IndexView& index, const char* index_name, const std::string& name, std::int64_t user,
                      const char* kind, std::vector<Finding>& findings) {
  std::int64_t slot = index.probe(name);
  if (slot != 0 && index.user_number(slot) == user) return;
  std::string detail = "\"" + printable_text(name) + "\" is not found through " + index_name;
  if (slot != 0) detail += ": slot " + number(slot) + " gives user " + number(index.user_number(slot));
  findings.push_back({bbsdata::kUserFileName, user, kind, detail});
}

// The reverse of check_user_found: it visits the slots in file order without probing, and so also
// sees entries that no user's name leads to. The member pointer field selects whether names or
// aliases are compared.
void check_slots(const IndexView& index, const char* file, const std::vector<UserNames>& users,
                 std::string UserNames::*field, std::vector<Finding>& findings) {
  const auto user_count = static_cast<std::int64_t>(users.size());
  for (std::int64_t slot = 1; slot <= index.slots(); ++slot) {
    std::string name = index.name(slot);
    if (name.empty()) continue;
    std::int32_t n = index.user_number(slot);
    if (n == bbsdata::kNoUserNumber) continue;
    std::string holds = "the slot holds \"" + printable_text(name) + "\" for user " + number(n);
    if (n < 1 || n > user_count) {
      findings.push_back({file, slot, "index_stale", holds + ", beyond the " + number(user_count) + " users"});
      continue;
    }
    // User numbers start at 1 and elements at 0; the range test above must come first.
    const std::string& carried = users[static_cast<std::size_t>(n - 1)].*field;
    if (!bbsdata::equal_ignoring_case(carried, name))
      findings.push_back({file, slot, "index_stale", holds + ", whose record carries \"" + printable_text(carried) + "\""});
  }
}

}  // namespace

std::string finding_line(const Finding& f) {
  std::string line = f.file;
  if (f.record != 0) line += " record " + number(f.record);
  line += f.severity == Severity::note ? ": note: " : ": ";
  return line + f.kind + ": " + f.detail;
}

std::string finding_json(const Finding& f) {
  std::string out = "{\"file\":\"";
  escape_json(out, f.file);
  out += "\",\"record\":" + number(f.record) + ",\"kind\":\"";
  escape_json(out, f.kind);
  out += std::string("\",\"severity\":\"") + (f.severity == Severity::note ? "note" : "damage") + "\",\"detail\":\"";
  escape_json(out, f.detail);
  out += "\"";
  // Written only for ranges of unreferenced bytes, as other findings keep the offset -1.
  if (f.offset >= 0) out += ",\"offset\":" + number(f.offset) + ",\"length\":" + number(f.length);
  // The closing brace must stay the last character: Report::found inserts the "repaired" member
  // just before it.
  return out + "}";
}

std::string header_damage(bbsdata::ConstBytes header, const std::vector<std::uint8_t>& texts,
                          const std::string& text_file) {
  std::string out;
  for (const Problem& p : header_problems(header, texts, text_file)) out += (out.empty() ? "" : "; ") + p.detail;
  return out;
}

std::vector<Finding> check_conference(int conference, bbsdata::ConstBytes conference_record,
                                      const std::vector<std::uint8_t>& headers,
                                      const std::vector<std::uint8_t>& texts, ConferenceFacts& facts) {
  const std::string header_file = bbsdata::header_file_name(conference);
  const std::string text_file = bbsdata::conference_text_name(conference, "TXT");
  std::vector<Finding> findings;
  // Clears what an earlier conference may have left, above all texts_sound, which is only ever set
  // to false further down.
  facts = ConferenceFacts{};
  facts.header_file_size = static_cast<std::int64_t>(headers.size());
  facts.text_file_size = static_cast<std::int64_t>(texts.size());
  // Whole records only; a torn one at the end is reported as record whole_headers + 1 and its
  // fields are never read.
  facts.whole_headers = facts.header_file_size / static_cast<std::int64_t>(h::kSize);
  facts.counter = bbsdata::get_i32(conference_record, bbsdata::conference_record::kMessageCounter);
  if (std::int64_t torn = facts.header_file_size % static_cast<std::int64_t>(h::kSize); torn != 0)
    findings.push_back({header_file, facts.whole_headers + 1, "partial_header",
                        "the file ends " + number(torn) + " bytes into this record: a header not written whole"});

  // The bytes of the text file each header points to, cut at the end of
  // the file: a text that runs past the end still claims the bytes it
  // covers. Only texts wholly inside the file are checked for overlaps.
  std::vector<Span> spans;
  spans.reserve(static_cast<std::size_t>(facts.whole_headers));
  for (std::int64_t k = 1; k <= facts.whole_headers; ++k) {
    bbsdata::ConstBytes header = record_at(headers, static_cast<std::size_t>(k - 1), h::kSize);
    Finding where{header_file, k, "", ""};
    for (Problem& p : header_problems(header, texts, text_file))
      findings.push_back({header_file, k, std::move(p.kind), std::move(p.detail)});
    std::int32_t message_number = bbsdata::get_i32(header, h::kMessageNumber);
    // The first header has no predecessor, so its number may be anything.
    if (k > 1 && message_number <= facts.last_number)
      findings.push_back({header_file, k, "number_order",
                          "message number " + number(message_number) + " does not rise above " +
                              number(facts.last_number) + " of record " + number(k - 1)});
    // Updated even after a fault, so each header is compared with the one just before it: 5, 9, 7,
    // 8 reports record 3 alone.
    facts.last_number = message_number;
    std::int64_t offset = bbsdata::get_i32(header, h::kTextOffset);
    std::int64_t length = bbsdata::get_i32(header, h::kTextLength);
    // Such a text claims no byte of the file. header_problems has already reported it, and a span
    // for it would upset the sweep.
    if (offset < 0 || length < 1 || offset >= facts.text_file_size) continue;
    const bool whole = offset + length <= facts.text_file_size;
    // In a file of 1000 bytes, offset 900 with length 200 becomes the span 900 to 1000 and is not
    // whole.
    spans.push_back({offset, std::min(offset + length, facts.text_file_size), k, whole});
    if (whole) note_text_shape(texts, offset, length, where, findings);
  }
  for (const Finding& f : overlaps_and_gaps(spans, texts, header_file, text_file, facts.referenced_end))
    findings.push_back(f);
  // Without headers last_number is only its starting 0, so there is nothing to compare the counter
  // with.
  if (facts.whole_headers > 0 && facts.counter < facts.last_number)
    findings.push_back({bbsdata::kConferenceFileName, conference, "counter_below",
                        "message_counter " + number(facts.counter) + " is below " + number(facts.last_number) +
                            ", the number of the last header of " + header_file});
  // Wrong hashes or message numbers do not count here, as they say nothing about where texts lie.
  // Once this is false, varo-check leaves the unreferenced tail in place even with --repair.
  for (const Finding& f : findings)
    if (f.kind == "text_outside" || f.kind == "text_end" || f.kind == "texts_overlap") facts.texts_sound = false;
  return findings;
}

void add_user_names(bbsdata::ConstBytes user_records, std::vector<UserNames>& users) {
  // Records are appended in the order read, so the runs must be handed in from the start of the
  // file without a gap: the position in users is the user number less 1. A partial record at the
  // end is dropped.
  for (std::size_t at = 0; at + user::kSize <= user_records.size(); at += user::kSize) {
    bbsdata::ConstBytes record = user_records.subspan(at, user::kSize);
    users.push_back({bbsdata::get_text(record, user::kUserName, user::kUserNameWidth),
                     bbsdata::get_text(record, user::kAlias, user::kAliasWidth)});
  }
}

std::vector<Finding> check_name_indexes(const std::vector<UserNames>& users,
                                        const std::vector<std::uint8_t>& user_index,
                                        const std::vector<std::uint8_t>& alias_index) {
  std::vector<Finding> findings;
  IndexView names{user_index}, aliases{alias_index};
  for (std::size_t i = 0; i < users.size(); ++i) {
    const UserNames& u = users[i];
    // Its alias is not looked up either, but the record keeps its place, so the numbers of later
    // users still hold.
    if (u.name.empty()) continue;  // an unused record
    const auto n = static_cast<std::int64_t>(i + 1);
    check_user_found(names, "USERS.IDX", u.name, n, "user_not_indexed", findings);
    if (!u.alias.empty()) check_user_found(aliases, "ALIAS.IDX", u.alias, n, "alias_not_indexed", findings);
  }
  // These findings are placed on the index files, with the slot as the record number.
  check_slots(names, bbsdata::kUserIndexFileName, users, &UserNames::name, findings);
  check_slots(aliases, bbsdata::kAliasIndexFileName, users, &UserNames::alias, findings);
  return findings;
}

}  // namespace tools
