// varo-check and varo-list run as processes on boards damaged the ways a
// crash, a kill or another program can leave them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "run_fixture.h"
#include "run_harness.h"
#include "test_support.h"

namespace {

namespace h = bbsdata::message_header;
using run_fixture::as_bytes;
using run_fixture::BoardRun;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::write_file;

// A board with three messages to ALL in conference 1.
struct PostedBoard : BoardRun {
  // Runs varo three times over one message file, so the three texts come out equally long, which
  // some rows of the damage table count on. A failed run is only recorded with ADD_FAILURE, as the
  // ASSERT macros cannot be used in a constructor; tests that index into posted check its size
  // first.
  PostedBoard() {
    write_message("Dear @FIRST@,\r\nA letter for the check, its second line a good deal longer.\r\n");
    for (int i = 0; i < 3; ++i) {
      auto result = varo("/T=ALL");
      if (result.status != 0) ADD_FAILURE() << result.output;
    }
    // Read once, before a test does its damage, and not read again. The damage and the expected
    // findings take their offsets, lengths and hashes from this copy, even after the header on
    // disk says something else.
    posted = messages(1);
  }
  // The board directory goes first and the extra arguments behind it. The process runs in
  // dir.path(), so a backup directory made under a relative name turns up there, beside the board.
  testing_support::ProcessResult check(std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv{VARO_CHECK_BINARY, bbs_dir()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_process(argv, dir.path());
  }
  testing_support::ProcessResult list(int conference = 1) const {
    return run_process({VARO_LIST_BINARY, bbs_dir(), std::to_string(conference)}, dir.path());
  }
  // Changes a 32-bit field of header n (from 1) of conference 1.
  void put_header_field(int n, std::size_t field, std::int32_t value) const {
    // The whole file is read, changed in memory and written back. Header n starts at (n - 1) *
    // kSize, so n = 3 is the record behind the first two; n has to be a record the file holds.
    std::string headers = board_bytes("MWORK\\M0001.HDR");
    bbsdata::put_i32(as_bytes(headers).subspan(static_cast<std::size_t>(n - 1) * h::kSize, h::kSize), field, value);
    put_board_bytes("MWORK\\M0001.HDR", headers);
  }
  void change_byte(const std::string& bbs_name, std::int64_t at, char value) const {
    // Puts one byte in place of another, so the file's size and every offset in the headers stay
    // right. The position is not checked and has to lie within the file.
    std::string bytes = board_bytes(bbs_name);
    bytes[static_cast<std::size_t>(at)] = value;
    put_board_bytes(bbs_name, bytes);
  }
  // Changes the name field of user n in USERS.DAT.
  void rename_user(int n, std::size_t field, std::size_t width, const std::string& name) const {
    // Only the record in USERS.DAT is changed. The index files keep the old name, and that
    // disagreement is the damage the two renaming rows need.
    std::string users = board_bytes("MWORK\\USERS.DAT");
    bbsdata::put_text(as_bytes(users).subspan(static_cast<std::size_t>(n - 1) * bbsdata::user_record::kSize,
                                          bbsdata::user_record::kSize),
                  field, width, name);
    put_board_bytes("MWORK\\USERS.DAT", users);
  }
  // Reads the file anew on each call, unlike posted: after damage or a repair it gives the size as
  // it is then.
  std::int64_t text_size() const { return static_cast<std::int64_t>(board_bytes("MWORK\\M0001.TXT").size()); }
  std::vector<tools::PostedMessage> posted;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool has_control_byte(const std::string& text) {
  // The cast keeps bytes from 0x80 up from counting as negative, and so as control bytes, where
  // char is signed. A newline is allowed, since the listing is made of lines.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') return true;
  return false;
}

// One row of the table test. The test makes a fresh board, applies damage, compares a check with
// findings, repairs, calls after_repair and checks once more, so a row depends on no other row.
struct Damage {
  const char* what;
  // Called again after the repair as well as before it, so it has to build its lines from what the
  // repair leaves alone: posted, or the size of a file that is not cut in that row.
  std::function<void(PostedBoard&)> damage;
  // The finding lines expected, built from the board as posted.
  std::function<std::vector<std::string>(const PostedBoard&)> findings;
  bool note_only;          // a note: the board still checks sound
  // Also true for a row that is only a note: nothing is repaired there, but the check after the
  // repair still has to end with status 0.
  bool repaired;           // --repair leaves a board that checks sound
  // May be null when there is nothing more to look at than the exit status and the output.
  std::function<void(const PostedBoard&)> after_repair;  // what the repair changed, or left
  // Counts records from 1, which leaves 0 free to mean that varo-list is not run for the row.
  int listed_damaged;      // the header record varo-list shows as damaged (0: none)
};

// Uses the size the text file has at the time of the call. Offset and length are 64 bits wide and
// printed as the header gives them, a negative offset included.
std::string outside(const PostedBoard& b, std::int64_t offset, std::int64_t length) {
  return "text at offset " + std::to_string(offset) + ", length " + std::to_string(length) +
         " lies outside MWORK\\M0001.TXT (" + std::to_string(b.text_size()) + " bytes)";
}

// The line for bytes at the very end of the text file. The caller appends what follows it in the
// output, such as " [repaired]" or " [left: ...]"; tail(300, 8) speaks of "the last 8 bytes, from
// offset 300".
std::string tail(std::int64_t offset, std::int64_t length) {
  return "MWORK\\M0001.TXT: unreferenced_text: the last " + std::to_string(length) + " bytes, from offset " +
         std::to_string(offset) + ", belong to no header: a text whose header was never written";
}

// The finding lines of varo-check's output: not the summaries, nor what a
// repair prints under its finding.
std::vector<std::string> finding_lines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    // A last line without its newline is still taken: end becomes the size, at goes one past it,
    // and the loop ends.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    // rfind with position 0 matches only at the start of the line, so a finding that mentions a
    // conference further on is still counted. Two leading spaces mark what a repair prints under
    // its finding.
    if (line.rfind("conference ", 0) == 0 || line.rfind("board: ", 0) == 0 || line.rfind("  ", 0) == 0 ||
        line.rfind("{\"kind\":\"summary\"", 0) == 0)
      continue;
    lines.push_back(line);
  }
  return lines;
}

const std::vector<Damage>& damages() {
  // Built on the first call and kept. The lambdas capture nothing and get the board handed in, so
  // the same rows can be run on one board after another.
  static const std::vector<Damage> table = {
      {"a partial last header record",
       [](PostedBoard& b) { b.put_board_bytes("MWORK\\M0001.HDR", b.board_bytes("MWORK\\M0001.HDR") + std::string(100, 'x')); },
       [](const PostedBoard&) {
         // Three whole records stand before the 100 added bytes, so the remainder is record 4. The
         // repair has to take the file back to exactly three records.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 4: partial_header: the file ends 100 bytes into this "
                                         "record: a header not written whole"};
       },
       false, true,
       [](const PostedBoard& b) { EXPECT_EQ(b.board_bytes("MWORK\\M0001.HDR").size(), 3u * h::kSize); }, 0},
      {"a text whose header was never written",
       [](PostedBoard& b) { b.put_board_bytes("MWORK\\M0001.TXT", b.board_bytes("MWORK\\M0001.TXT") + "Orphan\r" + '\0'); },
       [](const PostedBoard& b) {
         // The end of the third text is where the file ended before the damage. "Orphan" and its
         // return are 7 bytes and the 0 byte makes 8, the length the finding gives.
         std::int64_t end = b.posted[2].text_offset + b.posted[2].text_length;
         return std::vector<std::string>{"MWORK\\M0001.TXT: unreferenced_text: the last 8 bytes, from offset " +
                                         std::to_string(end) + ", belong to no header: a text whose header was never written"};
       },
       false, true,
       [](const PostedBoard& b) {
         EXPECT_EQ(b.text_size(), b.posted[2].text_offset + b.posted[2].text_length);
       },
       0},
      {"a message counter below the last number",
       [](PostedBoard& b) {
         // The record of conference 1 is the first in MCONF.DAT, so the field's offset can be used
         // from the start of the file. Three postings had brought the counter to 3; it is set back
         // to 1.
         std::string conf = b.board_bytes("MWORK\\MCONF.DAT");
         bbsdata::put_i32(as_bytes(conf), bbsdata::conference_record::kMessageCounter, 1);
         b.put_board_bytes("MWORK\\MCONF.DAT", conf);
       },
       [](const PostedBoard&) {
         return std::vector<std::string>{"MWORK\\MCONF.DAT record 1: counter_below: message_counter 1 is below 3, the "
                                         "number of the last header of MWORK\\M0001.HDR"};
       },
       false, true,
       [](const PostedBoard& b) {
         EXPECT_EQ(bbsdata::get_i32(as_bytes(b.record("MWORK\\MCONF.DAT", bbsdata::conference_record::kSize, 1)),
                                bbsdata::conference_record::kMessageCounter),
                   3);
       },
       0},
      {"a text length running past the end of the file",
       [](PostedBoard& b) { b.put_header_field(2, h::kTextLength, 0x7fffffff); },
       [](const PostedBoard& b) {
         // 0x7fffffff is the largest value the signed field holds. The second text starts above 0,
         // so offset plus length does not fit into 32 bits: a check that added them in that width
         // would miss this damage.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 2: text_outside: " +
                                         outside(b, b.posted[1].text_offset, 0x7fffffff)};
       },
       false, false,
       [](const PostedBoard& b) {
         // The repair must neither mend the header nor cut the text file. The last header still
         // points to the file's end, so the size has to be the one after posting.
         EXPECT_EQ(bbsdata::get_i32(as_bytes(b.record("MWORK\\M0001.HDR", h::kSize, 2)), h::kTextLength), 0x7fffffff);
         EXPECT_EQ(b.text_size(), b.posted[2].text_offset + b.posted[2].text_length) << "its text is kept";
       },
       2},
      {"a negative text offset",
       [](PostedBoard& b) { b.put_header_field(3, h::kTextOffset, -5); },
       // The last text is then pointed to by no header, but it is not cut:
       // its header is there, and damaged.
       [](const PostedBoard& b) {
         // One changed field gives two findings: the header points outside the file, and the third
         // text is left without a header. The " [left: " part is printed only by a repair, so the
         // test takes it off before it searches the plain check's output.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 3: text_outside: " +
                                             outside(b, -5, b.posted[2].text_length),
                                         tail(b.posted[2].text_offset, b.posted[2].text_length) +
                                             " [left: a damaged header of MWORK\\M0001.HDR may point into these bytes]"};
       },
       false, false, [](const PostedBoard& b) { EXPECT_EQ(b.text_size(), b.posted[2].text_offset + b.posted[2].text_length); },
       3},
      {"a text without its end byte",
       [](PostedBoard& b) { b.change_byte("MWORK\\M0001.TXT", b.posted[0].text_offset + b.posted[0].text_length - 1, 'x'); },
       [](const PostedBoard&) {
         // The byte changed is at offset + length - 1, the last one that belongs to the text. The
         // length still fits the file, so only the missing 0 byte is reported.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 1: text_end: the text does not end with its 0 byte"};
       },
       false, false, nullptr, 1},
      {"a 0 byte inside a text",
       [](PostedBoard& b) { b.change_byte("MWORK\\M0001.TXT", b.posted[1].text_offset + 4, '\0'); },
       [](const PostedBoard& b) {
         // The byte number counts from 0 within the text, not within the file: the 0 was written
         // at text_offset + 4 and is reported as byte 4.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 2: text_end: the text holds a 0 byte before its end, at "
                                         "byte 4 of " + std::to_string(b.posted[1].text_length)};
       },
       false, false, nullptr, 2},
      {"two headers sharing a text",
       [](PostedBoard& b) { b.put_header_field(3, h::kTextOffset, b.posted[1].text_offset + 2); },
       [](const PostedBoard& b) {
         // With texts of 100 bytes at 0, 100 and 200, header 3 now points to 102 and ends at 202.
         // It overlaps bytes 100 to 200, its last byte falls inside the old third text, and bytes
         // 202 to 300 are left over: 300 - 102 - 100 = 98. One length serves for both headers
         // because the texts are equally long.
         std::int64_t second = b.posted[1].text_offset, third = second + 2;
         std::int64_t length = b.posted[1].text_length;
         // The last text's bytes behind the moved one's end are no one's.
         std::int64_t end = b.posted[2].text_offset + b.posted[2].text_length;
         // The moved text also has the second text's 0 byte inside it, but only the missing end is
         // expected: a header gets one text_end finding. The order of these lines does not matter,
         // as each is searched for in the whole output.
         return std::vector<std::string>{
             "MWORK\\M0001.HDR record 3: text_end: the text does not end with its 0 byte",
             "MWORK\\M0001.HDR record 3: texts_overlap: its text (bytes " + std::to_string(third) + " to " +
                 std::to_string(third + length) + ") overlaps that of record 2 (bytes " + std::to_string(second) +
                 " to " + std::to_string(second + length) + ")",
             tail(third + length, end - third - length)};
       },
       false, false, nullptr, 3},
      {"a text reaching over the next two",
       [](PostedBoard& b) {
         // The sum of the three lengths ends exactly at the file's end, so the text is not outside
         // the file, and its last byte is a 0. What gives it away is the first text's own 0 byte,
         // and the two texts it covers.
         b.put_header_field(1, h::kTextLength,
                            b.posted[0].text_length + b.posted[1].text_length + b.posted[2].text_length);
       },
       [](const PostedBoard& b) {
         auto bytes = [](const tools::PostedMessage& m) {
           return "(bytes " + std::to_string(m.text_offset) + " to " + std::to_string(m.text_offset + m.text_length) + ")";
         };
         std::string first = "overlaps that of record 1 (bytes 0 to " + std::to_string(b.text_size()) + ")";
         // With three texts of 100 bytes, the first 0 byte is at byte 99 of 300. Records 2 and 3
         // are each reported against record 1, whose text covers both, and not against one
         // another.
         return std::vector<std::string>{
             "MWORK\\M0001.HDR record 1: text_end: the text holds a 0 byte before its end, at byte " +
                 std::to_string(b.posted[0].text_length - 1) + " of " + std::to_string(b.text_size()),
             "MWORK\\M0001.HDR record 2: texts_overlap: its text " + bytes(b.posted[1]) + " " + first,
             "MWORK\\M0001.HDR record 3: texts_overlap: its text " + bytes(b.posted[2]) + " " + first};
       },
       false, false, nullptr, 1},
      {"a text cut short between two texts (a posting after a full disk)",
       [](PostedBoard& b) {
         // The fragment is 12 bytes up to and including the return and 15 behind it, 27 in all.
         // The posting that follows puts its text behind them, so they end up between two texts
         // instead of at the end.
         b.put_board_bytes("MWORK\\M0001.TXT", b.board_bytes("MWORK\\M0001.TXT") + "Dear Carla,\rA letter cut sh");
         // A failed ASSERT in a lambda leaves only the lambda. The test goes on with this row and
         // fails at its later comparisons too.
         ASSERT_EQ(b.varo("/T=ALL").status, 0);
         ASSERT_EQ(b.messages(1).size(), 4u);
       },
       [](const PostedBoard& b) {
         // No 0 byte among the 27 makes this "a text cut short" and not a text whose header was
         // never written. The excerpt shows the return as ^M.
         std::int64_t end = b.posted[2].text_offset + b.posted[2].text_length;
         return std::vector<std::string>{"MWORK\\M0001.TXT: unreferenced_text: 27 bytes from offset " + std::to_string(end) +
                                         ", before the text of record 4, belong to no header: no end byte among them, "
                                         "a text cut short; they begin \"Dear Carla,^MA letter cut sh\""};
       },
       false, false,
       [](const PostedBoard& b) {
         // Bytes in the middle cannot be cut without moving the texts behind them, whose headers
         // hold fixed offsets. So the fourth text must still begin 27 bytes behind the third, and
         // the file must still end with it.
         EXPECT_EQ(b.messages(1)[3].text_offset, b.posted[2].text_offset + b.posted[2].text_length + 27);
         EXPECT_EQ(b.text_size(), b.messages(1)[3].text_offset + b.messages(1)[3].text_length) << "nothing was cut";
       },
       0},
      {"a text without its header before a conference's first text",
       [](PostedBoard& b) {
         // The length 35 is given because the string ends in a 0 byte of its own, which the
         // constructor taking only a C string would leave out. The file is written before
         // conference 2's first posting, so the bytes lie at offset 0.
         b.put_board_bytes("MWORK\\M0002.TXT", std::string("Lost at sea, a long way from home\r\0", 35));
         ASSERT_EQ(b.varo("/T=ALL", 2).status, 0);
       },
       [](const PostedBoard&) {
         // The same kind of gap as in the row above, but these bytes end with a 0 byte, so they
         // are named a whole text without a header. The 0 byte is shown as ^@.
         return std::vector<std::string>{"MWORK\\M0002.TXT: unreferenced_text: 35 bytes from offset 0, before the text "
                                         "of record 1, belong to no header: a text whose header was never written; "
                                         "they begin \"Lost at sea, a long way from home^M^@\""};
       },
       false, false, nullptr, 0},
      {"message numbers out of order",
       [](PostedBoard& b) { b.put_header_field(3, h::kMessageNumber, 1); },
       [](const PostedBoard&) {
         // The numbers now run 1, 2, 1, and the third is held against the record just before it.
         return std::vector<std::string>{
             "MWORK\\M0001.HDR record 3: number_order: message number 1 does not rise above 2 of record 2"};
       },
       false, false, nullptr, 0},
      {"two headers with one message number",
       [](PostedBoard& b) { b.put_header_field(3, h::kMessageNumber, 2); },
       [](const PostedBoard&) {
         // The numbers run 1, 2, 2: an equal number is reported too, since each has to be greater
         // than the one before.
         return std::vector<std::string>{
             "MWORK\\M0001.HDR record 3: number_order: message number 2 does not rise above 2 of record 2"};
       },
       false, false, nullptr, 0},
      {"a from_hash that is not the sender's",
       [](PostedBoard& b) { b.put_header_field(1, h::kFromHash, 12345); },
       [](const PostedBoard& b) {
         // The right hash comes from posted, as the header on disk already holds 12345. varo-list
         // is expected to show this header as damaged too.
         return std::vector<std::string>{"MWORK\\M0001.HDR record 1: hash_mismatch: from_hash 12345 is not " +
                                         std::to_string(b.posted[0].from_hash) + ", the hash of \"Carla Mendes\""};
       },
       false, false, nullptr, 1},
      {"a renamed user the index does not know",
       [](PostedBoard& b) { b.rename_user(4, bbsdata::user_record::kUserName, bbsdata::user_record::kUserNameWidth, "Marta Nowak"); },
       [](const PostedBoard&) {
         // One renamed record gives two findings: the new name is not reached through the index,
         // and the index slot still holds the old name. The second string is only part of its line
         // and leaves out where the slot is.
         return std::vector<std::string>{"MWORK\\USERS.DAT record 4: user_not_indexed: \"Marta Nowak\" is not found through USERS.IDX",
                                         "index_stale: the slot holds \"Marta Kowalczyk\" for user 4, whose record carries \"Marta Nowak\""};
       },
       false, false, nullptr, 0},
      {"an alias the alias index does not know",
       [](PostedBoard& b) { b.rename_user(3, bbsdata::user_record::kAlias, bbsdata::user_record::kAliasWidth, "Annabel"); },
       [](const PostedBoard&) {
         // The same pair of findings through the alias index. The user's name itself is unchanged,
         // so USERS.IDX gives no finding.
         return std::vector<std::string>{"MWORK\\USERS.DAT record 3: alias_not_indexed: \"Annabel\" is not found through ALIAS.IDX",
                                         "index_stale: the slot holds \"Annie\" for user 3, whose record carries \"Annabel\""};
       },
       false, false, nullptr, 0},
      {"a message base beyond the last conference",
       [](PostedBoard& b) { write_file(b.bbs_dir() + "/MWORK/M0009.TXT", "x"); },
       [](const PostedBoard&) {
         // The number in the file name, 9, is held against the 6 records of MCONF.DAT. The file is
         // reported but has to be there still after a repair.
         return std::vector<std::string>{
             "MWORK\\M0009.TXT: extra_message_base: conference 9 is beyond the 6 conferences of MCONF.DAT"};
       },
       false, false, [](const PostedBoard& b) { EXPECT_TRUE(testing_support::exists(b.bbs_dir() + "/MWORK/M0009.TXT")); },
       0},
      {"a line longer than the editor writes (a note)",
       [](PostedBoard& b) {
         // The first text's lines joined into one, every offset kept.
         std::string texts = b.board_bytes("MWORK\\M0001.TXT");
         auto begin = static_cast<std::size_t>(b.posted[0].text_offset);
         // Leaves out the text's last two bytes, the 0 byte and the one before it. For a text of
         // 100 bytes at offset 0, bytes 0 to 97 are looked at, and the end of the text stays as it
         // was.
         auto end = begin + static_cast<std::size_t>(b.posted[0].text_length) - 2;
         for (std::size_t at = begin; at < end; ++at)
           if (texts[at] == '\r') texts[at] = ' ';
         b.put_board_bytes("MWORK\\M0001.TXT", texts);
       },
       [](const PostedBoard&) {
         return std::vector<std::string>{"MWORK\\M0001.HDR record 1: note: long_lines: 1 lines longer than 72 characters"};
       },
       true, true, nullptr, 0},
  };
  return table;
}

TEST(BoardCheck, ASoundSampleBoardHasNoFinding) {
  PostedBoard board;
  // The last conference too, with a text of the most a posting stores: 193
  // lines, of 72 characters each but the single space that follows a line
  // of exactly 72 (the letter is longer; the signature is cut).
  std::string full;
  // Each line is 71 letters and a full stop, exactly 72 characters, the longest that passes
  // without a note. 200 of them are more than a posting stores, so the text is cut at its limit.
  for (int line = 0; line < 200; ++line) full += std::string(71, static_cast<char>('a' + line % 26)) + ".\r\n";
  board.write_message(full);
  // The long message goes in twice and a short one after it, so the check also has to follow
  // offsets behind texts of the greatest size.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(board.varo("/T=ALL", 6).status, 0);
  board.write_message("Short.\r\n");
  ASSERT_EQ(board.varo("/T=ALL", 6).status, 0);
  auto last = board.messages(6);
  ASSERT_EQ(last.size(), 3u);
  ASSERT_EQ(last[0].lines.size(), 193u);
  EXPECT_EQ(last[0].lines[0].size(), 72u);
  auto result = board.check();
  EXPECT_EQ(result.status, 0) << result.output;
  for (std::size_t at = 0; at < result.output.size(); at = result.output.find('\n', at) + 1) {
    std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    // On a sound board only the summaries may be printed, so a line with another beginning is a
    // finding and fails the test.
    EXPECT_TRUE(line.rfind("conference ", 0) == 0 || line.rfind("board: ", 0) == 0) << "a finding: " << line;
  }
  EXPECT_TRUE(contains(result.output, "conference 1: 3 messages, 0 damaged, 0 notes\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "conference 6: 3 messages, 0 damaged, 0 notes\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "board: 6 conferences, 12 users, 0 damaged, 0 notes\n")) << result.output;
  auto listed = board.list();
  EXPECT_EQ(listed.status, 0);
  EXPECT_FALSE(contains(listed.output, "damaged"));
}

TEST(BoardCheck, EachDamageIsFoundAndOnlyTheSafeOnesAreRepaired) {
  for (const Damage& c : damages()) {
    SCOPED_TRACE(c.what);
    PostedBoard board;
    // Stops here if a posting failed, since the rows index posted up to 2.
    ASSERT_EQ(board.posted.size(), 3u);
    c.damage(board);
    // Taken after the damage, so it is the damaged board that the check must leave unchanged and
    // that the backup is compared with later.
    auto before = testing_support::snapshot(board.bbs_dir());

    auto checked = board.check();
    // Status 0 means sound, notes allowed; 1 means damage was found.
    EXPECT_EQ(checked.status, c.note_only ? 0 : 1) << checked.output;
    for (const std::string& line : c.findings(board)) {
      // Without " [left: " in the line, find gives npos and substr keeps the whole line.
      std::string found = line.substr(0, line.find(" [left: "));
      EXPECT_TRUE(contains(checked.output, found)) << "expected: " << found << "\ngot:\n" << checked.output;
    }
    // The searches above show that each expected finding is there; the count shows that nothing
    // else was reported.
    EXPECT_EQ(finding_lines(checked.output).size(), c.findings(board).size()) << "no other finding:\n" << checked.output;
    EXPECT_EQ(testing_support::snapshot(board.bbs_dir()), before) << "a check writes nothing";

    if (c.listed_damaged != 0) {
      auto listed = board.list();
      EXPECT_EQ(listed.status, 1) << listed.output;
      EXPECT_TRUE(contains(listed.output, "damaged header, record " + std::to_string(c.listed_damaged) + ": "))
          << listed.output;
      // Damaged fields may hold anything, and the listing must not pass control bytes on to a
      // terminal.
      EXPECT_FALSE(has_control_byte(listed.output)) << listed.output;
      EXPECT_FALSE(contains(listed.output, "Orphan"));
    }

    std::string backup = board.path("saved");
    auto repaired = board.check({"--repair", "--backup", backup});
    EXPECT_EQ(repaired.status, c.repaired ? 0 : 1) << repaired.output;
    for (const std::string& line : c.findings(board)) {
      // Only lines with a " [left: " part are compared here, now in full: a repair prints why it
      // left the bytes alone.
      if (contains(line, " [left: ")) {
        EXPECT_TRUE(contains(repaired.output, line)) << line << "\n" << repaired.output;
      }
    }
    if (c.after_repair) c.after_repair(board);
    // A new run on what the repair left: the repair's own exit status is not taken as proof that
    // the board is sound.
    auto again = board.check();
    EXPECT_EQ(again.status, c.repaired ? 0 : 1) << again.output;
    // Every file the repair changed was saved as it was before.
    if (!c.repaired || c.note_only) {
      EXPECT_FALSE(testing_support::exists(backup)) << "nothing was changed";
    }
    // Without a backup directory the loop runs over an empty map. Otherwise each saved file must
    // be one the board had, with its bytes from before the repair and not after it.
    for (const auto& [name, bytes] : testing_support::exists(backup) ? testing_support::snapshot(backup)
                                                                       : std::map<std::string, std::string>{}) {
      auto was = before.find(name);
      ASSERT_NE(was, before.end()) << name;
      EXPECT_EQ(bytes, was->second) << name;
    }
    if (!c.repaired && !c.note_only) {
      EXPECT_TRUE(contains(repaired.output, "[left: varo-check never rewrites a header, a text or a user record]"))
          << repaired.output;
    }
  }
}

TEST(BoardCheck, RepairsArePrintedAndTheBackupGoesToADatedDirectoryByDefault) {
  PostedBoard board;
  // Four bytes behind the last text, which the repair can cut because no header points to them or
  // beyond.
  board.put_board_bytes("MWORK\\M0001.TXT", board.board_bytes("MWORK\\M0001.TXT") + "lost");
  auto repaired = board.check({"--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_TRUE(contains(repaired.output, "repaired: MWORK\\M0001.TXT: cut 4 bytes that no header points to"))
      << repaired.output;
  EXPECT_TRUE(contains(repaired.output, "[repaired]")) << repaired.output;
  int backups = 0;
  // No --backup was given, so the directory is looked for where varo-check was run. Its name is
  // known only by its beginning, as the rest differs from run to run.
  for (const auto& entry : std::filesystem::directory_iterator(board.dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("varo-check-", 0) != 0) continue;
    ++backups;
    EXPECT_EQ(read_file(entry.path().string() + "/MWORK/M0001.TXT").substr(0, 4),
              board.board_bytes("MWORK\\M0001.TXT").substr(0, 4));
    // The cut bytes are in the saved copy, which shows that it was made before the file was
    // shortened.
    EXPECT_TRUE(contains(read_file(entry.path().string() + "/MWORK/M0001.TXT"), "lost"));
  }
  EXPECT_EQ(backups, 1);
}

// A repair is made only with its own backup: what stands at the backup's
// name already is neither written over nor taken for it.
TEST(BoardCheck, NoRepairWithoutItsOwnBackupWhateverStandsAtTheBackupsName) {
  struct Case {
    const char* what;
    // Puts something at the very path where the backup of M0001.TXT has to go. The second path is
    // for the target of a link, outside the backup directory.
    std::function<void(const std::string& at, const std::string& outside)> make;
  } cases[] = {
      {"an older backup", [](const std::string& at, const std::string&) { write_file(at, "an older backup"); }},
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
      {"a symlink to a file elsewhere",
       [](const std::string& at, const std::string& outside) {
         // Writing through the link would overwrite this file, and the snapshot below would show
         // it. In the last case the link's target is missing: a test that follows links finds
         // nothing there, yet a write would create outside.txt.
         write_file(outside, "the sysop's file");
         std::filesystem::create_symlink(outside, at);
       }},
      {"a symlink to nothing",
       [](const std::string& at, const std::string& outside) { std::filesystem::create_symlink(outside, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostedBoard board;
    board.put_board_bytes("MWORK\\M0001.TXT", board.board_bytes("MWORK\\M0001.TXT") + "lost");
    const std::string at = board.path("saved/MWORK/M0001.TXT"), outside = board.path("outside.txt");
    std::filesystem::create_directories(board.path("saved/MWORK"));
    c.make(at, outside);
    // Covers the whole temporary directory: the board, what stands in the backup's place and the
    // file outside are all compared in one go.
    const auto before = testing_support::snapshot(board.dir.path());

    auto repaired = board.check({"--repair", "--backup", board.path("saved")});
    // Status 2 means the work could not be done, as against 1 for damage that was found and left.
    EXPECT_EQ(repaired.status, 2) << repaired.output;
    EXPECT_TRUE(contains(repaired.output, "Unable to back up ")) << repaired.output;
    EXPECT_TRUE(contains(repaired.output, at + " is there already")) << repaired.output;
    EXPECT_FALSE(contains(repaired.output, "[repaired]")) << repaired.output;
    EXPECT_TRUE(contains(repaired.output, "[left: no backup could be made]")) << repaired.output;
    EXPECT_TRUE(testing_support::snapshot(board.dir.path()) == before) << "no repair, nothing written";
  }
}

TEST(BoardCheck, FindingsAsJsonLines) {
  PostedBoard board;
  // Two separate faults in one header: each must give an object of its own, and the first must not
  // hide the second.
  board.put_header_field(2, h::kFromHash, 7);
  board.put_header_field(2, h::kTextLength, 0x7fffffff);
  auto result = board.check({"--json"});
  EXPECT_EQ(result.status, 1) << result.output;
  // Each line one object; read back field by field.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < result.output.size();) {
    std::size_t end = result.output.find('\n', at);
    lines.push_back(result.output.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << result.output;
  // The last is the run's summary: what was checked and found.
  EXPECT_EQ(lines.back(), "{\"kind\":\"summary\",\"conferences_checked\":" +
                              std::to_string(board.board.conference_count) + ",\"headers_checked\":3,\"users_checked\":" +
                              std::to_string(board.board.users.size()) + ",\"damaged\":2,\"notes\":0,\"status\":1}");
  lines.pop_back();
  auto field = [](const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\":";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string("<none>");
    at += key.size();
    if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
    std::string value;
    for (++at; line[at] != '"'; ++at) value += line[at] == '\\' ? line[++at] : line[at];
    return value;
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(field(line, "file"), "MWORK\\M0001.HDR");
    EXPECT_EQ(field(line, "record"), "2");
    EXPECT_EQ(field(line, "severity"), "damage");
  }
  // Unlike in the table test the order counts here: the text finding of a header comes before its
  // hash finding.
  EXPECT_EQ(field(lines[0], "kind"), "text_outside");
  EXPECT_EQ(field(lines[1], "kind"), "hash_mismatch");
  EXPECT_EQ(field(lines[1], "detail"),
            "from_hash 7 is not " + std::to_string(board.posted[1].from_hash) + ", the hash of \"Carla Mendes\"");
}

// A sound board gives no finding, and still one summary object: a script
// or a monitor can tell "checked, nothing found" from "nothing ran".
TEST(BoardCheck, JsonEndsEveryRunWithOneSummaryObject) {
  PostedBoard board;
  const std::string conferences = std::to_string(board.board.conference_count);
  const std::string users = std::to_string(board.board.users.size());
  struct Case {
    std::vector<std::string> arguments;
    std::string summary;
  } cases[] = {
      {{"--json"}, "\"conferences_checked\":" + conferences + ",\"headers_checked\":3,\"users_checked\":" + users +
                       ",\"damaged\":0,\"notes\":0,\"status\":0"},
      // Named conferences: the name indexes are not checked.
      {{"--json", "1", "2"}, "\"conferences_checked\":2,\"headers_checked\":3,\"damaged\":0,\"notes\":0,\"status\":0"},
      {{"--json", "--repair", "2"},
       "\"conferences_checked\":1,\"headers_checked\":0,\"damaged\":0,\"repaired\":0,\"notes\":0,\"status\":0"},
  };
  // The whole output is compared, so a second line of any kind fails. The users count is missing
  // when conferences are named, and a repaired count appears only with --repair, even when it is
  // 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    auto result = board.check(c.arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "{\"kind\":\"summary\"," + c.summary + "}\n");
  }
}

// Two postings cut short by a full disk, one with a posting after it: the
// bytes between the texts are reported and kept, those at the end are cut.
TEST(BoardCheck, BytesBetweenTextsAreKeptAndThoseAtTheEndCut) {
  PostedBoard board;
  const std::string cut_short = "Dear Carla,\rA letter cut sh";
  // With three texts of 100 bytes, gap is 300, the fourth text runs from 327 to 427, end is 427,
  // and the second fragment lies from 427 to 454. The repair has to cut back to 427 and not to
  // 300.
  const std::int64_t gap = board.text_size();
  board.put_board_bytes("MWORK\\M0001.TXT", board.board_bytes("MWORK\\M0001.TXT") + cut_short);
  ASSERT_EQ(board.varo("/T=ALL").status, 0);
  const std::int64_t end = board.text_size();
  board.put_board_bytes("MWORK\\M0001.TXT", board.board_bytes("MWORK\\M0001.TXT") + cut_short);

  auto json = board.check({"--json"});
  EXPECT_EQ(json.status, 1) << json.output;
  auto lines = finding_lines(json.output);
  ASSERT_EQ(lines.size(), 2u) << json.output;
  EXPECT_TRUE(contains(lines[0], "\"offset\":" + std::to_string(gap) + ",\"length\":27}")) << lines[0];
  EXPECT_TRUE(contains(lines[1], "\"offset\":" + std::to_string(end) + ",\"length\":27}")) << lines[1];

  auto repaired = board.check({"--repair", "--backup", board.path("saved")});
  // One finding is repaired and the other left, so the status stays 1.
  EXPECT_EQ(repaired.status, 1) << repaired.output;
  EXPECT_TRUE(contains(repaired.output, "27 bytes from offset " + std::to_string(gap) + ", before the text of record 4, "
                                        "belong to no header: no end byte among them, a text cut short; they begin "
                                        "\"Dear Carla,^MA letter cut sh\" [left: varo-check never rewrites a header, a "
                                        "text or a user record]"))
      << repaired.output;
  EXPECT_TRUE(contains(repaired.output, tail(end, 27) + " [repaired]")) << repaired.output;
  // The damaged count includes the finding that was repaired: 2 found, 1 of them repaired.
  EXPECT_TRUE(contains(repaired.output, "conference 1: 4 messages, 2 damaged, 1 repaired, 0 notes")) << repaired.output;
  EXPECT_EQ(board.text_size(), end);
  auto messages = board.messages(1);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].text_offset, gap + 27);
  EXPECT_EQ(messages[3].text, messages[2].text) << "the text behind the kept bytes is whole";

  auto again = board.check();
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_EQ(finding_lines(again.output).size(), 1u) << again.output;
  // Bytes between texts disturb no header, so varo-list finds nothing damaged though varo-check
  // still reports them.
  EXPECT_EQ(board.list().status, 0) << "the BBS reads every message";
}

TEST(BoardCheck, WaitsForAConferenceRecordThatAPostingHolds) {
  PostedBoard board;
  // Locks the first record of MCONF.DAT, that of conference 1. The check is then run for
  // conference 1 alone, so this is the record it has to wait for.
  harness::LockHolder holder(board.board_path("MWORK\\MCONF.DAT"), 0, bbsdata::conference_record::kSize, 10000);
  harness::Run check({VARO_CHECK_BINARY, board.bbs_dir(), "1"}, board.dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // With WNOHANG, waitpid gives 0 while the child is still running and its pid once it has ended.
  // The lock is released only after this, and before wait(), which needs the check to be able to
  // finish.
  EXPECT_EQ(waitpid(check.pid(), nullptr, WNOHANG), 0) << "the check went on while the record was held";
  holder.release();
  auto result = check.wait();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "conference 1: 3 messages, 0 damaged, 0 notes")) << result.output;
}

TEST(BoardCheck, AfterARunKilledWhilePostingOnlyThatPostingIsFoundAndRepaired) {
  PostedBoard board;
  // A posting killed after its text and its number, before its header. A
  // run takes every lock before it writes, so no held lock stops it there:
  // what the kill leaves is put in place.
  std::int64_t before = board.text_size();
  board.put_board_bytes("MWORK\\M0001.TXT", board.board_bytes("MWORK\\M0001.TXT") + board.posted.back().text);
  std::string conferences = board.board_bytes("MWORK\\MCONF.DAT");
  // The counter says 4 while the last header is number 3. A counter above the last number is no
  // finding, so only the text without a header is counted as damage below.
  bbsdata::put_i32(as_bytes(conferences), bbsdata::conference_record::kMessageCounter, 4);
  board.put_board_bytes("MWORK\\MCONF.DAT", conferences);

  auto checked = board.check();
  EXPECT_EQ(checked.status, 1) << checked.output;
  EXPECT_TRUE(contains(checked.output, "MWORK\\M0001.TXT: unreferenced_text: the last " +
                                           std::to_string(board.text_size() - before) + " bytes, from offset " +
                                           std::to_string(before)))
      << checked.output;
  EXPECT_TRUE(contains(checked.output, "board: 6 conferences, 12 users, 1 damaged, 0 notes")) << checked.output;

  auto repaired = board.check({"--repair", "--backup", board.path("saved")});
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_EQ(board.text_size(), before);
  EXPECT_EQ(board.check().status, 0);

  auto next = board.varo("/T=ALL");
  EXPECT_EQ(next.status, 0) << next.output;
  auto messages = board.messages(1);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].text_offset, before) << "the next text goes where the cut one was";
  // The repair cuts the text but leaves the counter at 4, so the next posting gets 5 and the
  // numbers still rise from 3.
  EXPECT_EQ(messages[3].number, 5) << "the killed posting's number stays used";
  auto checked_after = board.check();
  EXPECT_EQ(checked_after.status, 0) << checked_after.output;
}

// Both directories stand side by side, which needs a file system that tells upper from lower case.
// The two boards differ in their message counts, so reading the wrong one shows in the summary.
TEST(BoardCheck, ABoardBesideACaseVariantIsReadAndRepairedAlone) {
  // BBS, a board without messages, beside bbs, which holds three.
  PostedBoard board;
  tools::build_sample_board(board.path("fresh"), testing_support::small_board());
  std::filesystem::rename(board.path("fresh"), board.path("BBS"));
  const auto other_before = testing_support::snapshot(board.path("BBS"));
  // The board is given once by the fixture's path and once by its bare name, which is found
  // because the process runs in the directory that holds it.
  for (const std::string& given : {board.bbs_dir(), std::string("bbs")}) {
    SCOPED_TRACE(given);
    auto checked = run_process({VARO_CHECK_BINARY, given}, board.dir.path());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_TRUE(contains(checked.output, "conference 1: 3 messages, 0 damaged")) << checked.output;
    auto repaired = run_process({VARO_CHECK_BINARY, given, "--repair", "--backup", board.path("saved")}, board.dir.path());
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_EQ(testing_support::snapshot(board.path("BBS")), other_before) << "the case variant is not touched";
  }
}

TEST(BoardCheck, RefusesWhatItCannotRead) {
  PostedBoard board;
  auto missing = run_process({VARO_CHECK_BINARY, board.path("nowhere")}, board.dir.path());
  EXPECT_EQ(missing.status, 2) << missing.output;
  EXPECT_TRUE(contains(missing.output, "nowhere")) << missing.output;
  // The sample board has 6 conferences, so 7 is the first number that does not exist.
  auto beyond = board.check({"7"});
  EXPECT_EQ(beyond.status, 2) << beyond.output;
  EXPECT_TRUE(contains(beyond.output, "no conference 7")) << beyond.output;
  // In turn: no board at all, an unknown option, a conference that is not a number, and --backup
  // without its directory. Each must end with status 2, so that a wrong call is not taken for a
  // damaged board.
  for (auto args : {std::vector<std::string>{}, {"--frobnicate"}, {board.bbs_dir(), "x"}, {board.bbs_dir(), "--backup"}}) {
    args.insert(args.begin(), VARO_CHECK_BINARY);
    EXPECT_EQ(run_process(args, board.dir.path()).status, 2);
  }
}

}  // namespace
