// One posting as it lands in the BBS's files: the stored text, the
// conference record, the header, and the user, per-conference and system
// records, checked byte by byte after real runs on a sample board.
#include "posting/post_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string_view>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "platform/console.h"
#include "bbsdata/name_hash.h"
#include "bbsdata/name_index.h"
#include "memory_message_base.h"
#include "platform/os_calls.h"
#include "run/run_output.h"
#include "program_fixture.h"
#include "run_fixture.h"

namespace {

using run_fixture::as_bytes;
using run_fixture::BoardRun;
using testing_support::read_file;

// Each line gets a carriage return and one zero byte closes the whole, so {"ab", "cde"} gives 3 +
// 4 + 1 = 8 bytes. An empty vector still gives the one zero byte, which is what an empty message
// file must store.
std::string stored(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\r';
  return text + '\0';
}

// The offset of the first byte where the two differ, or -1.
long first_difference(const std::string& a, const std::string& b) {
  // The loop stops at the end of the shorter string; a difference in length alone is left to the
  // return below.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // With equal beginnings the shorter length is the answer: "abc" against "abcd" gives 3, two
  // equal strings give -1.
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// The numbers make every line distinct, so a line lost, doubled or moved shows in the comparison
// of the stored text.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// A new board per case leaves the conference with a single message, so its text must start at
// offset 0 and the conference's text file can be compared as a whole.
TEST(StoredText, LinesAreCutAt72EndedByCrAndClosedByAZeroByte) {
  // Conferences 3 and 5 get no signature line; 4 does.
  const std::string sig = "By VARO v2.00b3 ";
  // Of the 200 lines posted, L1 to L193 are expected in the base and L194 to L200 are dropped
  // without the run failing.
  std::vector<std::string> lines_193;
  for (int i = 1; i <= 193; ++i) lines_193.push_back("L" + std::to_string(i));
  // In the rows below, 100 characters become lines of 72 and 28. A line of exactly 72 is followed
  // by a line of one space, the same line an empty one turns into. The signature is appended
  // straight to the file's bytes, so it joins a last line that has no end of its own: "xyz"
  // becomes "xyzBy VARO v2.00b3 ".
  struct Case {
    const char* name;
    // The bytes of the message file before the run, without the signature the run may append.
    std::string file;
    int conference;
    std::vector<std::string> lines;
  } cases[] = {
      {"two short lines", "ab\r\ncde\r\n", 3, {"ab", "cde"}},
      {"100 characters", std::string(72, 'a') + std::string(28, 'b') + "\r\n", 3,
       {std::string(72, 'a'), std::string(28, 'b')}},
      {"exactly 72 characters", std::string(72, 'x') + "\r\nend\r\n", 3, {std::string(72, 'x'), " ", "end"}},
      {"empty line", "a\r\n\r\nb\r\n", 3, {"a", " ", "b"}},
      {"200 lines", numbered_lines(200), 3, lines_193},
      {"empty file", "", 3, {}},
      {"signed conference", "abc\r\n", 4, {"abc", sig}},
      {"last line without its end", "abc\r\nxyz", 4, {"abc", "xyz" + sig}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message(c.file);
    auto result = run.varo("/T=ALL", c.conference);
    ASSERT_EQ(result.status, 0) << result.output;
    auto posted = run.messages(c.conference);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].text_offset, 0);
    EXPECT_EQ(posted[0].text, stored(c.lines));
    // The length in the header counts the carriage returns and the closing zero byte too.
    EXPECT_EQ(posted[0].text_length, static_cast<std::int32_t>(stored(c.lines).size()));
    // The three zeros in the name fit conferences of one digit; a case with conference 10 or above
    // would look for the wrong file.
    EXPECT_EQ(read_file(run.board_path("MWORK\\M000" + std::to_string(c.conference) + ".TXT")), stored(c.lines));
  }
  // The first case once more with its bytes written out, so that an error in stored() cannot hide
  // one in the posting.
  BoardRun run;
  run.write_message("ab\r\ncde\r\n");
  ASSERT_EQ(run.varo("/T=ALL", 3).status, 0);
  // The length 8 has to be given: built from the literal alone, the string would end before the
  // zero byte and lack the text's last byte.
  EXPECT_EQ(run.messages(3).at(0).text, std::string("ab\rcde\r\0", 8));
  EXPECT_EQ(run.messages(3).at(0).text_length, 8);
}

// Two runs leave two messages in conference 2, then the files are altered between runs, and a
// third run posts four messages. The checks follow record position, message number and text offset
// separately, since after the alteration no two of them agree.
TEST(PostedMessageBase, PostingsOfOneRunFollowEachOtherInTextHeadersAndNumbers) {
  BoardRun run;
  run.write_message("Dear @FIRST@,\r\nsee you\r\n");
  ASSERT_EQ(run.varo("/T=ALL", 2).status, 0);
  ASSERT_EQ(run.varo("/T=ALL", 2).status, 0);
  // A header file of 2500 bytes: two headers and a partial third.
  std::string headers = run.board_bytes("MWORK\\M0002.HDR");
  // The expected sizes and record positions below count on exactly two headers of 1024 bytes being
  // there.
  ASSERT_EQ(headers.size(), 2048u);
  // 2048 + 452 = 2500 bytes. The tail is less than a header, so the next header has to go over it
  // at record 3 and not behind it.
  run.put_board_bytes("MWORK\\M0002.HDR", headers + std::string(452, '\x77'));
  // The counter is not tied to the header count.
  std::string conferences = run.board_bytes("MWORK\\MCONF.DAT");
  // Conference records are 1024 bytes long, so conference 2 starts at offset 1024. With the
  // counter at 41 the next numbers are 42 to 45, while the headers land in records 3 to 6.
  bbsdata::put_i32(as_bytes(conferences), 1024 + bbsdata::conference_record::kMessageCounter, 41);
  run.put_board_bytes("MWORK\\MCONF.DAT", conferences);
  // The first text of the next run has to start here, right behind the texts already stored.
  const std::int32_t text_end = static_cast<std::int32_t>(run.board_bytes("MWORK\\M0002.TXT").size());

  auto result = run.varo("/L=20", 2, "", "/F=Carla_Mendes", "1");
  ASSERT_EQ(result.status, 0) << result.output;
  std::string after = run.board_bytes("MWORK\\M0002.HDR");
  // The partial header is gone: 2048 bytes of old headers and four new ones of 1024 make 6144,
  // where appending behind the tail would give 6596.
  EXPECT_EQ(after.size(), 2048u + 4 * 1024);
  // The two old headers must come through byte for byte.
  EXPECT_EQ(after.substr(0, 2048), headers);
  auto posted = run.messages(2);
  ASSERT_EQ(posted.size(), 6u);
  const char* recipients[] = {"John Smith", "Ann Lee", "Priya Raman", "Gus Halvorsen"};
  std::int32_t offset = text_end;
  for (int i = 0; i < 4; ++i) {
    // The first two entries are the messages of the earlier runs, so the new ones start at index
    // 2, which is record 3 counted from one.
    const tools::PostedMessage& m = posted[static_cast<std::size_t>(i + 2)];
    SCOPED_TRACE(recipients[i]);
    EXPECT_EQ(m.record, i + 3);
    EXPECT_EQ(m.number, 42 + i);
    EXPECT_EQ(m.to, recipients[i]);
    EXPECT_EQ(m.from, "Carla Mendes");
    EXPECT_EQ(m.subject, "Hello there");
    EXPECT_TRUE(std::regex_match(m.date_time, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d)"))) << m.date_time;
    EXPECT_EQ(m.text_offset, offset);
    EXPECT_EQ(m.from_hash, bbsdata::name_hash("Carla Mendes"));
    EXPECT_EQ(m.to_hash, bbsdata::name_hash(recipients[i]));
    // The next text must begin where this one ends, its zero byte included, with neither gap nor
    // overlap.
    offset += m.text_length;
    // Fields the posting leaves empty or zero, the flags of conference 2
    // (bit 0 set) and of a private message (bit 2).
    std::string h = after.substr(static_cast<std::size_t>(m.record - 1) * 1024, 1024);
    EXPECT_EQ(h[183], '\0');
    EXPECT_EQ(h.substr(279, 16), std::string(16, '\0'));
    EXPECT_EQ(h.substr(307, 4), std::string(4, '\0'));
    // Bit 0 is worth 1 and bit 2 is worth 4, together 0x05; the other nine flag bytes stay zero.
    EXPECT_EQ(h.substr(319, 10), std::string("\x05") + std::string(9, '\0'));
    EXPECT_EQ(h.substr(329), std::string(695, '\0'));
  }
  // The running offset has reached the end of the last text, so the file holds no bytes behind it.
  EXPECT_EQ(run.board_bytes("MWORK\\M0002.TXT").size(), static_cast<std::size_t>(offset));
}

// Both conferences are tried with the private flag on and off, so each bit is seen set and clear
// independently of the other.
TEST(PostedMessageBase, HeaderFlagsTakeBit0FromTheConferenceAndBit2FromThePrivateFlag) {
  BoardRun run;  // conference 2 has flag bit 0, conference 1 has not
  run.write_message("hi\r\n");
  struct Case {
    int conference;
    const char* private_arg;
    // The expected first flag byte. The argument "Y" counts as not private, as "0" does: the
    // header's private mark needs a flag value of 1.
    char flags;
  } cases[] = {{2, "1", 0x05}, {2, "0", 0x01}, {1, "1", 0x04}, {1, "Y", 0x00}};
  // The cases share one board, and conferences 1 and 2 are each used twice, so their header files
  // grow from case to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.conference) + c.private_arg);
    ASSERT_EQ(run.varo("/T=ALL", c.conference, "", "/F=Carla_Mendes", c.private_arg).status, 0);
    std::string headers = run.board_bytes("MWORK\\M000" + std::to_string(c.conference) + ".HDR");
    ASSERT_GE(headers.size(), 1024u);
    // Counted back from the end of the file, this is the header just written, whatever earlier
    // cases left before it.
    std::string flags = headers.substr(headers.size() - 1024 + 319, 10);
    EXPECT_EQ(flags, std::string(1, c.flags) + std::string(9, '\0'));
  }
}

TEST(PostedMessageBase, AHeaderFileBeyond32767HeadersGetsItsHeaderAfterTheLast) {
  BoardRun run;
  run.write_message("hi\r\n");
  // More than 32767, the largest signed 16-bit value, so a record number kept in 16 bits would
  // wrap and put the header in the wrong place.
  const std::uintmax_t headers = 40000;
  // The file has to exist before resize_file can set its length.
  testing_support::write_file(run.board_path("MWORK\\M0001.HDR"), "");
  std::filesystem::resize_file(run.board_path("MWORK\\M0001.HDR"), headers * 1024);  // sparse
  ASSERT_EQ(run.varo("/T=ALL", 1).status, 0);
  // Exactly one header more: nothing is written far behind the end, and none of the 40000 records
  // is used instead.
  EXPECT_EQ(std::filesystem::file_size(run.board_path("MWORK\\M0001.HDR")), (headers + 1) * 1024);
  std::ifstream in(run.board_path("MWORK\\M0001.HDR"), std::ios::binary);
  // The record that follows 40000 others starts at byte 40000 * 1024 = 40960000. Reading from
  // there avoids loading the whole file.
  in.seekg(static_cast<std::streamoff>(headers * 1024));
  std::string last(1024, '\0');
  in.read(last.data(), 1024);
  // The recipient's name as the new header holds it; a record still full of zeros would give an
  // empty name.
  EXPECT_EQ(bbsdata::get_text(as_bytes(last), 61, 61), "ALL");
  EXPECT_EQ(bbsdata::get_i32(as_bytes(last), 303), 1);
}

// Counters at the top of their fields wrap around as the stored fields do,
// in the run and in the preview, without signed overflow (which the
// sanitizer build of the tests turns into a failure).
TEST(PostedMessageBase, CountersAtTheirLargestValueWrapAroundAsStored) {
  BoardRun run;
  run.write_message("hi\r\n");
  std::string conf = run.board_bytes("MWORK\\MCONF.DAT");
  // Conference 1 has the first record, so the field's offset needs nothing added, unlike
  // conference 2 above.
  bbsdata::put_i32(as_bytes(conf), bbsdata::conference_record::kMessageCounter, 0x7fffffff);
  run.put_board_bytes("MWORK\\MCONF.DAT", conf);
  std::string users = run.board_bytes("MWORK\\USERS.DAT");
  bbsdata::put_i32(as_bytes(users), bbsdata::user_record::kMessagesPosted, 0x7fffffff);  // Carla Mendes, user 1
  run.put_board_bytes("MWORK\\USERS.DAT", users);
  std::string system = run.board_bytes("SYSDAT1.DAT");
  // This counter is 16 bits wide, so its largest value is 0x7fff and not 0x7fffffff.
  bbsdata::put_i16(as_bytes(system), bbsdata::system_record::kMessagesToday, 0x7fff);
  run.put_board_bytes("SYSDAT1.DAT", system);

  // The preview goes first, on the same files as the run. Had it raised the counter itself, the
  // run would post under -2147483647 and the check of the number below would fail.
  auto preview = testing_support::run_process(
      {VARO_PREVIEW_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path());
  EXPECT_EQ(preview.status, 0) << preview.output;
  EXPECT_NE(preview.output.find("#-2147483648  "), std::string::npos) << preview.output;
  EXPECT_NE(preview.output.find("message counter: 2147483647 -> -2147483648"), std::string::npos) << preview.output;

  auto result = run.varo("/T=#2");
  ASSERT_EQ(result.status, 0) << result.output;
  auto posted = run.messages(1);
  ASSERT_EQ(posted.size(), 1u);
  // Written as a subtraction because 2147483648 does not fit an int: the plain literal would have
  // a wider type.
  EXPECT_EQ(posted[0].number, -2147483647 - 1);
  EXPECT_EQ(run.messages_posted(1), -2147483647 - 1);
  // 32767 + 1 wraps to -32768 in the 16-bit field.
  EXPECT_EQ(run.messages_today(), -32768);
}

// Both ends are included: 459 to 467 sets nine bytes. The range is not checked, so to must lie
// inside the record.
void fill(std::string& record, std::size_t from, std::size_t to, char value) {
  for (std::size_t i = from; i <= to; ++i) record[i] = value;
}

// Each file is dirtied, saved as it stood, and compared after one posting with a copy that has
// just the expected changes made to it. A byte changed elsewhere, in the same record or in another
// one, shows as its offset.
TEST(RewrittenRecords, DifferOnlyInTheirCountersClearedBitsAndZeroedTails) {
  BoardRun run;
  run.write_message("Dear @FIRST@\r\n");
  const int conferences = run.board.conference_count;
  // Unused bits set and tails dirty everywhere, so that clearing shows.
  std::string users = run.board_bytes("MWORK\\USERS.DAT");
  for (std::size_t u = 0; u < users.size() / 1024; ++u) {
    // These are flag bytes behind the first one; the line after this one dirties the rest of the
    // record up to its last byte.
    fill(users, u * 1024 + 459, u * 1024 + 467, '\xFF');
    fill(users, u * 1024 + 468, u * 1024 + 1023, '\x5A');
  }
  std::string spm = run.board_bytes("MWORK\\USERS.SPM");
  // An entry has 13 bytes and its flags are in the last one.
  for (std::size_t k = 0; k < spm.size() / 13; ++k) spm[k * 13 + 12] = '\xFF';
  std::string system = run.board_bytes("SYSDAT1.DAT");
  fill(system, 1461, 1470, '\xFF');
  fill(system, 1471, 4095, '\x33');
  std::string mconf = run.board_bytes("MWORK\\MCONF.DAT");
  for (int c = 0; c < conferences; ++c) {
    // The conference's flag bytes, with the tail behind them filled next. All conferences are
    // filled, so clearing in a record the posting has no business with would show.
    fill(mconf, static_cast<std::size_t>(c) * 1024 + 53, static_cast<std::size_t>(c) * 1024 + 62, '\xFF');
    fill(mconf, static_cast<std::size_t>(c) * 1024 + 63, static_cast<std::size_t>(c) * 1024 + 1023, '\x44');
  }
  run.put_board_bytes("MWORK\\USERS.DAT", users);
  run.put_board_bytes("MWORK\\USERS.SPM", spm);
  run.put_board_bytes("SYSDAT1.DAT", system);
  run.put_board_bytes("MWORK\\MCONF.DAT", mconf);

  // From Carla Mendes (user 1) to Ann Lee (user 3) in conference 2.
  auto result = run.varo("/T=#3", 2);
  ASSERT_EQ(result.status, 0) << result.output;

  std::string want_users = users;
  // The sender is user 1, whose record is the first in the file.
  bbsdata::Bytes sender = as_bytes(want_users).subspan(0, 1024);
  bbsdata::put_i32(sender, 448, bbsdata::get_i32(sender, 448) + 1);
  // Bits 0 to 7 lie in byte 458, which was not dirtied and must stay as it was. Bits 8 and 9 are
  // the low two bits of byte 459, hence 0x03.
  sender[459] = 0x03;  // bits 0 to 9 kept
  // The remaining flag bytes and the reserved tail are cleared together, up to the last byte of
  // the first record; the other users keep their filler.
  fill(want_users, 460, 1023, '\0');
  EXPECT_EQ(first_difference(run.board_bytes("MWORK\\USERS.DAT"), want_users), -1);

  std::string want_spm = spm;
  // Entries run user by user with one per conference, counted from one. On a board of 10
  // conferences, user 3 in conference 2 would have entry 2 * 10 + 2 = 22, which starts at byte 21
  // * 13 = 273.
  std::size_t k = static_cast<std::size_t>((3 - 1) * conferences + 2);
  bbsdata::Bytes entry = as_bytes(want_spm).subspan((k - 1) * 13, 13);
  bbsdata::put_i16(entry, 8, static_cast<std::int16_t>(bbsdata::get_i16(entry, 8) + 1));
  entry[12] = 0x03;  // bits 0 and 1 kept
  EXPECT_EQ(first_difference(run.board_bytes("MWORK\\USERS.SPM"), want_spm), -1);

  std::string want_system = system;
  bbsdata::Bytes s = as_bytes(want_system);
  bbsdata::put_i16(s, 1431, static_cast<std::int16_t>(bbsdata::get_i16(s, 1431) + 1));
  // Bits 0 to 15 fill bytes 1461 and 1462, which keep their 0xFF. Bits 16 to 18 are the low three
  // bits of byte 1463, hence 0x07.
  s[1463] = 0x07;  // bits 0 to 18 kept
  fill(want_system, 1464, 4095, '\0');
  EXPECT_EQ(first_difference(run.board_bytes("SYSDAT1.DAT"), want_system), -1);

  std::string want_mconf = mconf;
  // The second record, that of conference 2.
  bbsdata::Bytes c = as_bytes(want_mconf).subspan(1024, 1024);
  bbsdata::put_i32(c, 47, bbsdata::get_i32(c, 47) + 1);
  // Byte 53 holds the eight bits kept and stays 0xFF, so the zeros start at 54 and end with this
  // record at 2047. The records of the other conferences stay dirty.
  fill(want_mconf, 1024 + 54, 2047, '\0');  // bits 0 to 7 kept
  EXPECT_EQ(first_difference(run.board_bytes("MWORK\\MCONF.DAT"), want_mconf), -1);
}

// Neither "Nobody Here" nor "ALL" is found among the users. raise_counters counts that as success
// and goes on, so the system's messages today still rise by one.
TEST(RewrittenRecords, SenderOrRecipientOutsideTheBoardChangesNoUserRecord) {
  BoardRun run;
  run.write_message("hello\r\n");
  std::string users = run.board_bytes("MWORK\\USERS.DAT");
  std::string spm = run.board_bytes("MWORK\\USERS.SPM");
  std::int16_t today = run.messages_today();
  ASSERT_EQ(run.varo("/T=ALL", 1, "", "/F=Nobody_Here").status, 0);
  EXPECT_EQ(run.board_bytes("MWORK\\USERS.DAT"), users);
  EXPECT_EQ(run.board_bytes("MWORK\\USERS.SPM"), spm);
  EXPECT_EQ(run.messages_today(), today + 1);
}

// The command line keeps a sender of at most 34 characters, so a longer one
// only reaches the posting from inside the program.
class InProcessPosting : public ::testing::Test {
 protected:
  // Sets up by hand what a run takes from its command line and configuration. The data files are
  // not opened here: a test opens them itself, after it has made its changes to the board's files.
  void SetUp() override {
    platform::console_set_terminal(false);
    ctx.setup.settings.bbs_path = run.bbs_dir();
    ctx.setup.settings.node_number_text = "1";
    ctx.setup.values.start_dir = run.dir.path();
    ctx.setup.values.message_file_path = run.path("msg.txt");
    ctx.setup.values.conference_number = 1;
    ctx.board.directory = run.bbs_dir();
  }
  // The order of the members matters: ctx refers into program, so program has to be constructed
  // first. Destruction goes the other way, so program ends before the board run whose directory it
  // works in.
  BoardRun run;
  run::Program program;
  run::RunContext& ctx = program.context;
};

TEST_F(InProcessPosting, SenderLongerThan60IsCutInTheHeaderAndLookedUpWhole) {
  // A user whose name is the first 60 characters of the sender.
  std::string name60 = "Bartholomew Featherstonehaugh-Cholmondeley of Little Snoring";
  ASSERT_EQ(name60.size(), 60u);
  ASSERT_GE(bbsdata::name_hash(name60), 0);
  std::vector<tools::SampleUser> users = run.board.users;
  // Index 3 is user 4, as user numbers count from one.
  users[3].name = name60;
  tools::rewrite_users(run.board, users);
  // 60 + 10 = 70 characters, of which the header can keep the first 60.
  const std::string sender = name60 + " the Third";
  run.write_message("hello\r\n");

  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  // Ann Lee is user 3; her record is loaded before the posting, as the recipient's record is an
  // input to it.
  ASSERT_TRUE(ctx.board.user_file.read_record(3).found);
  ASSERT_TRUE(program_fixture::post_loaded(ctx, sender, "Ann Lee", "Hi", "TO MODE").ok());

  auto posted = run.messages(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].from, name60);
  // The lookup uses the full 70 characters and finds no one. Had it used the cut name, user 4
  // would have been credited with the message.
  EXPECT_EQ(run.messages_posted(4), users[3].messages_posted);  // not the 60-character user's
  EXPECT_EQ(run.messages_waiting(3, 1), 1);
  EXPECT_EQ(ctx.tallies.posted, 1);
  // The text is expanded in memory, so neither the message file nor a held copy of it may show a
  // trace of the posting.
  EXPECT_EQ(run.message(), "hello\r\n");
  EXPECT_FALSE(testing_support::exists(run.path("varo1.$$$")));
}

// The same letters posted into the board's files and into a message base in
// memory: the base given is the only way the posting writes a message, both
// get the same texts, headers and numbers, and the user and system counters
// are the board's either way.
TEST_F(InProcessPosting, TheSameLettersLandAlikeInTheBoardsFilesAndInAMessageBaseInMemory) {
  run.write_message("Dear @FIRST@,\r\nsee you\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.setup.values.conference_number = 2;
  ctx.setup.values.private_flag = 1;
  ctx.letter.text = run.message();
  struct Letter {
    const char* to;
    const char* subject;
  } letters[] = {{"John Smith", "First"}, {"Ann Lee", "Second"}};
  // A null base selects the board's own files. The ASSERTs leave just this lambda when they fail,
  // so the test itself goes on to its later checks.
  auto post_all = [&](posting::MessageBase* base) {
    for (const Letter& l : letters) {
      bbsdata::FileResult<std::int32_t> user = bbsdata::find_user_number(ctx.board, l.to);
      // Loads the recipient's record, from which @FIRST@ is filled in.
      ASSERT_TRUE(user.ok() && ctx.board.user_file.read_record(user.value).found) << l.to;
      bbsdata::FileStatus s = program_fixture::post_loaded(ctx, "Carla Mendes", l.to, l.subject, "TO MODE", base);
      ASSERT_TRUE(s.ok()) << l.to << " " << s.path;
    }
  };
  const std::string mconf = run.board_bytes("MWORK\\MCONF.DAT");
  const std::string txt = run.board_bytes("MWORK\\M0002.TXT"), hdr = run.board_bytes("MWORK\\M0002.HDR");
  const std::int32_t posted_before = run.messages_posted(1);
  testing_support::MemoryMessageBase memory;
  // The memory base starts from the conference's own counter. Posting into memory leaves that
  // counter alone, so the later round into the files starts from the same value and both give the
  // same numbers.
  memory.counters[2] = bbsdata::get_i32(as_bytes(mconf).subspan(1024), bbsdata::conference_record::kMessageCounter);
  post_all(&memory);
  // Compared inside EXPECT_TRUE, so a failure prints the message and not two whole binary files.
  EXPECT_TRUE(run.board_bytes("MWORK\\MCONF.DAT") == mconf) << "the board's conference record changed";
  EXPECT_TRUE(run.board_bytes("MWORK\\M0002.TXT") == txt) << "the board's texts changed";
  EXPECT_TRUE(run.board_bytes("MWORK\\M0002.HDR") == hdr) << "the board's headers changed";
  // The sender's count rises in the user file although the messages went to memory; the second
  // round takes it to 4 above the start.
  EXPECT_EQ(run.messages_posted(1), posted_before + 2);
  EXPECT_EQ(ctx.tallies.posted, 2);

  post_all(nullptr);
  EXPECT_EQ(run.messages_posted(1), posted_before + 4);
  EXPECT_EQ(ctx.tallies.posted, 4);
  auto files = run.messages(2);
  ASSERT_EQ(memory.messages.size(), 2u);
  ASSERT_GE(files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& kept = memory.messages[i];
    // Counted from the end, since the conference may hold older messages: for i = 0 the last but
    // one, for i = 1 the last.
    const tools::PostedMessage& stored_message = files[files.size() - 2 + i];
    SCOPED_TRACE(kept.header.to_name);
    EXPECT_EQ(kept.conference, 2);
    // The memory base keeps the text without the closing zero byte that the text file has.
    EXPECT_EQ(kept.text + '\0', stored_message.text);
    EXPECT_NE(kept.text.find(i == 0 ? "Dear John," : "Dear Ann,"), std::string::npos) << kept.text;
    EXPECT_EQ(kept.number, stored_message.number);
    EXPECT_EQ(kept.header.from_name, stored_message.from);
    EXPECT_EQ(kept.header.to_name, stored_message.to);
    EXPECT_EQ(kept.header.subject, stored_message.subject);
    EXPECT_TRUE(std::regex_match(kept.header.date_time, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d)")));
    EXPECT_TRUE(kept.header.private_message && stored_message.private_flag);
  }
}

// A posting that the message base refuses is counted nowhere: not in the
// run, not in the sender's, the recipient's or the system record; the next
// one is.
TEST_F(InProcessPosting, APostingTheMessageBaseRefusesIsCountedNowhere) {
  run.write_message("hello\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  const std::string users = run.board_bytes("MWORK\\USERS.DAT"), spm = run.board_bytes("MWORK\\USERS.SPM");
  const std::int16_t today = run.messages_today();
  testing_support::MemoryMessageBase memory;
  // The failure is armed for one posting, which is why the same base accepts the second one below.
  memory.fail_next = bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_write, "MEMORY", ENOSPC);
  bbsdata::FileStatus refused = program_fixture::post_loaded(ctx, "Carla Mendes", "Ann Lee", "Hi", "TO MODE", &memory);
  EXPECT_EQ(refused.fault, bbsdata::FileFault::cannot_write);
  EXPECT_EQ(refused.error, ENOSPC);
  EXPECT_EQ(refused.path, "MEMORY");
  // post_message returns before it raises the tally or touches a counter, so the refusal has
  // nothing to undo there.
  EXPECT_EQ(ctx.tallies.posted, 0);
  EXPECT_TRUE(run.board_bytes("MWORK\\USERS.DAT") == users);
  EXPECT_TRUE(run.board_bytes("MWORK\\USERS.SPM") == spm);
  EXPECT_EQ(run.messages_today(), today);

  ASSERT_TRUE(program_fixture::post_loaded(ctx, "Carla Mendes", "Ann Lee", "Hi", "TO MODE", &memory).ok());
  EXPECT_EQ(ctx.tallies.posted, 1);
  EXPECT_EQ(memory.messages.size(), 1u);
  EXPECT_EQ(run.messages_posted(1), bbsdata::get_i32(as_bytes(users), bbsdata::user_record::kMessagesPosted) + 1);
  EXPECT_EQ(run.messages_waiting(3, 1), 1);
  EXPECT_EQ(run.messages_today(), today + 1);
}


// The run's screen, keeping the steps a posting reports.
class StepRecorder final : public run::ScreenAndLog {
 public:
  std::vector<std::string> steps;
  void posting_started(const posting::Letter& letter) override { steps.push_back("started " + letter.recipient); }
  void header_written(std::int32_t number) override { steps.push_back("header " + std::to_string(number)); }
  // The names are short forms for the step lists compared below; a counter that is neither of the
  // first two is recorded as "system".
  void counter_raised(posting::Counter counter) override {
    steps.push_back(counter == posting::Counter::sender_posted       ? "sender"
                    : counter == posting::Counter::recipient_waiting ? "waiting"
                                                                     : "system");
  }
  void posting_done() override { steps.push_back("done"); }
};

// What a later caller needs to take a posting up again: the header's
// number once it is written, then each counter in turn; a refused posting
// reports only that it started.
TEST_F(InProcessPosting, APostingReportsItsHeaderNumberAndEachCounterInTurn) {
  run.write_message("hello\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  testing_support::MemoryMessageBase memory;
  // The next message takes 41 + 1 = 42, the number the header step must report.
  memory.counters[1] = 41;
  StepRecorder recorder;
  const posting::Letter letter{"Carla Mendes", "Ann Lee", "Hi", "TO MODE"};
  // A record of zeros is how a recipient who is no user is passed in; this text has no
  // placeholders to fill from it.
  const posting::UserRecord record(bbsdata::user_record::kSize, 0);
  memory.fail_next = bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_write, "MEMORY", ENOSPC);
  // post_message is called directly here, so the steps go to the recorder. The refused letter must
  // add neither a header nor a "done".
  EXPECT_FALSE(posting::post_message(ctx.board, memory, ctx.setup, ctx.letter, letter, record, recorder, ctx.tallies).ok());
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"started Ann Lee"}));
  recorder.steps.clear();
  ASSERT_TRUE(posting::post_message(ctx.board, memory, ctx.setup, ctx.letter, letter, record, recorder, ctx.tallies).ok());
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{"started Ann Lee", "header 42", "sender", "waiting", "system", "done"}));
}

// The system record's placeholders take the record the run hands in: the
// one read at start-up for the first posting, then the one the posting's
// raise of messages today read and raised, whatever the system file's
// buffer holds by then.
TEST_F(InProcessPosting, PlaceholdersOfTheSystemRecordTakeTheRecordHandedIn) {
  namespace sys = bbsdata::system_record;
  run.write_message("@BOARDNAME@ @MESSAGESTODAY@\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  // A copy of the record as opening the files left it in the buffer, kept apart because the buffer
  // is overwritten further down.
  const posting::SystemRecord on_disk = ctx.board.system_file.record;
  const std::string board_name = bbsdata::get_text(on_disk, sys::kBoardName, sys::kBoardNameWidth);
  const std::int16_t today = bbsdata::get_i16(on_disk, sys::kMessagesToday);
  // The record handed in starts equal to the file's, then gets another board name and another
  // count, so the posted text shows which of the two was used.
  ctx.tallies.system_record = on_disk;
  bbsdata::put_text(ctx.tallies.system_record, sys::kBoardName, sys::kBoardNameWidth, "Handed In BBS");
  bbsdata::put_i16(ctx.tallies.system_record, sys::kMessagesToday, 90);
  testing_support::MemoryMessageBase memory;
  StepRecorder recorder;
  const posting::Letter letter{"Carla Mendes", "Ann Lee", "Hi", "TO MODE"};
  const posting::UserRecord record(bbsdata::user_record::kSize, 0);
  auto post = [&] {
    return posting::post_message(ctx.board, memory, ctx.setup, ctx.letter, letter, record, recorder, ctx.tallies);
  };
  ASSERT_TRUE(post().ok());
  // Whatever the buffer holds after the raise, the next posting takes the
  // record the raise read from the file.
  bbsdata::put_text(ctx.board.system_file.record, sys::kBoardName, sys::kBoardNameWidth, "Stale Buffer BBS");
  ASSERT_TRUE(post().ok());
  ASSERT_EQ(memory.messages.size(), 2u);
  EXPECT_EQ(memory.messages[0].text, "Handed In BBS 90\r");
  // The first posting's raise read the file, where the count was today, and left today + 1 in the
  // tallies; the 90 handed in before is gone, and so is the handed-in name.
  EXPECT_EQ(memory.messages[1].text, board_name + " " + std::to_string(today + 1) + "\r");
  EXPECT_EQ(bbsdata::get_i16(ctx.tallies.system_record, sys::kMessagesToday), today + 2);
}

// The host's calls, but each pwrite's bytes are kept.
struct PwriteLog {
  // Static because the replaced call is a plain function without an object. The list therefore
  // outlives a test and has to be cleared before use.
  static inline std::vector<std::string> writes;
  static ssize_t pwrite(int fd, const void* b, std::size_t n, off_t o) {
    // Recorded before the call, so a write the host refuses or shortens is in the list with its
    // full length.
    writes.emplace_back(static_cast<const char*>(b), n);
    return platform::host_os_calls().pwrite(fd, b, n, o);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) { t.pwrite = pwrite; });
  }
};

TEST_F(InProcessPosting, AWholeTextOf193LinesIsStoredByOneWrite) {
  run.write_message(numbered_lines(250));  // more than is ever stored
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  const std::string txt = run.board_bytes("MWORK\\M0001.TXT");
  PwriteLog::writes.clear();
  platform::set_os_calls(&PwriteLog::calls());
  bbsdata::FileStatus posted = program_fixture::post_loaded(ctx, "Carla Mendes", "ALL", "Long", "ALL MODE");
  // Put back before the first ASSERT, which could otherwise leave the test with the logging call
  // still in place for the tests after it.
  platform::set_os_calls(nullptr);
  ASSERT_TRUE(posted.ok()) << posted.path;

  std::vector<std::string> lines;
  for (int i = 1; i <= 193; ++i) lines.push_back("L" + std::to_string(i));
  const std::string text = stored(lines);
  EXPECT_EQ(run.board_bytes("MWORK\\M0001.TXT"), txt + text);
  int text_writes = 0;
  // Adds 1 for a write that contains the first line; "L11\r" does not match, as the carriage
  // return must follow the 1.
  for (const std::string& w : PwriteLog::writes) text_writes += w.find("L1\r") != std::string::npos;
  EXPECT_EQ(text_writes, 1);
  // One write must equal the complete text, so the zero byte did not come in a write of its own.
  EXPECT_NE(std::find(PwriteLog::writes.begin(), PwriteLog::writes.end(), text), PwriteLog::writes.end())
      << "the text and its closing zero byte in one write";
}

}  // namespace

namespace {

// The host's calls, but the disk fills up during the posting: in the middle
// of its text (the first part written, the rest refused), or at its header.
struct FullDisk {
  enum class At { text, header };
  // Which of the two failures to play; a test sets it before it installs these calls.
  static inline At at = At::text;
  // Set by a shortened text write, so that the next write fails, and that one alone.
  static inline bool refuse_next = false;
  static ssize_t pwrite(int fd, const void* b, std::size_t n, off_t o) {
    std::string_view bytes(static_cast<const char*>(b), n);
    // exchange clears the mark as it reads it, so writes after the refused one go through again
    // and the posting can put its files back. A header is known by its 1024 bytes and the subject
    // "Full" at offset 122, its zero byte included.
    if (std::exchange(refuse_next, false) ||
        (at == At::header && n == 1024 && bytes.substr(122, 5) == std::string_view("Full\0", 5))) {
      errno = ENOSPC;
      return -1;
    }
    // Half of the bytes are really written and the short count is returned, as a disk does when it
    // fills up. The writer then tries the rest and meets the refusal.
    if (at == At::text && bytes.find("the disk fills") != std::string_view::npos) {
      refuse_next = true;
      return platform::host_os_calls().pwrite(fd, b, n / 2, o);
    }
    return platform::host_os_calls().pwrite(fd, b, n, o);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) { t.pwrite = pwrite; });
  }
};

TEST_F(InProcessPosting, ATextThatCannotBeStoredWholeIsCutBackAndTheNextOneLandsBehindTheLastGoodText) {
  run.write_message("Dear @FIRST@,\r\nthe disk fills up while this is stored.\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  auto post = [&](const char* subject) { return program_fixture::post_loaded(ctx, "Carla Mendes", "ALL", subject, "ALL MODE"); };
  // Gives the conference a good text and header, so there is something in front of the failed
  // posting that must survive it.
  ASSERT_TRUE(post("Good").ok());
  for (FullDisk::At at : {FullDisk::At::text, FullDisk::At::header}) {
    SCOPED_TRACE(at == FullDisk::At::text ? "text cut short" : "header refused");
    // The files after the last good posting, to which the failed one has to return them.
    const std::string txt = run.board_bytes("MWORK\\M0001.TXT"), hdr = run.board_bytes("MWORK\\M0001.HDR");
    const std::int32_t counter = bbsdata::get_i32(as_bytes(run.board_bytes("MWORK\\MCONF.DAT")),
                                              bbsdata::conference_record::kMessageCounter);
    FullDisk::at = at;
    platform::set_os_calls(&FullDisk::calls());
    bbsdata::FileStatus failed = post("Full");
    // The real calls are back before the checks and before the good posting that follows.
    platform::set_os_calls(nullptr);
    EXPECT_EQ(failed.fault, bbsdata::FileFault::cannot_write);
    EXPECT_EQ(failed.error, ENOSPC);
    EXPECT_NE(failed.path.find(at == FullDisk::At::text ? "M0001.TXT" : "M0001.HDR"), std::string::npos) << failed.path;
    // Holds for the refused header too: its text was already stored whole and has to be taken away
    // again.
    EXPECT_TRUE(run.board_bytes("MWORK\\M0001.TXT") == txt) << "the text file is not back at its old length";
    EXPECT_TRUE(run.board_bytes("MWORK\\M0001.HDR") == hdr);
    EXPECT_EQ(bbsdata::get_i32(as_bytes(run.board_bytes("MWORK\\MCONF.DAT")), bbsdata::conference_record::kMessageCounter),
              counter);

    ASSERT_TRUE(post("Good").ok());
    auto posted = run.messages(1);
    ASSERT_GE(posted.size(), 2u);
    // The old end of the file is the new text's start, so no remains of the failed text lie
    // between them.
    EXPECT_EQ(posted.back().text_offset, static_cast<std::int32_t>(txt.size())) << "behind the last good text";
    // The number taken for the failed posting was given back, so the good ones are numbered
    // without a gap.
    EXPECT_EQ(posted.back().number, posted[posted.size() - 2].number + 1);
    EXPECT_EQ(run.board_bytes("MWORK\\M0001.TXT").size(), txt.size() + posted.back().text.size());
  }
  // One message from before the loop and one from each of its two rounds; the two refused ones
  // left no header.
  EXPECT_EQ(run.messages(1).size(), 3u);
  auto checked = testing_support::run_process({VARO_CHECK_BINARY, run.bbs_dir()}, run.dir.path());
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// On a board without byte-range locks nothing proves that no node appended
// behind the text cut short: its bytes stay, and varo-check reports them.
TEST_F(InProcessPosting, WithoutLocksATextCutShortIsLeftForTheChecker) {
  run.write_message("Dear @FIRST@,\r\nthe disk fills up while this is stored.\r\n");
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  ctx.letter.text = run.message();
  ASSERT_TRUE(program_fixture::post_loaded(ctx, "Carla Mendes", "ALL", "Good", "ALL MODE").ok());
  const std::string txt = run.board_bytes("MWORK\\M0001.TXT");
  // The lock kind is shared by the whole process, so it is saved here and put back after the
  // posting, ahead of the checks.
  const platform::LockKind kind = platform::lock_kind();
  platform::set_lock_kind(platform::LockKind::none);
  // The mode has to be set again, as the test before this one may have left it at the header.
  FullDisk::at = FullDisk::At::text;
  platform::set_os_calls(&FullDisk::calls());
  bbsdata::FileStatus failed = program_fixture::post_loaded(ctx, "Carla Mendes", "ALL", "Full", "ALL MODE");
  platform::set_os_calls(nullptr);
  platform::set_lock_kind(kind);
  EXPECT_EQ(failed.error, ENOSPC);
  const std::string after = run.board_bytes("MWORK\\M0001.TXT");
  // The half that was written stays behind the old texts, unlike in the test above, where the file
  // went back to its old length.
  EXPECT_GT(after.size(), txt.size()) << "cut back where nothing proves the bytes are the posting's alone";
  EXPECT_EQ(after.compare(0, txt.size(), txt), 0);
  auto checked = testing_support::run_process({VARO_CHECK_BINARY, run.bbs_dir()}, run.dir.path());
  // Status 1 is the checker's answer to a board with findings; the boards without one above gave
  // 0.
  EXPECT_EQ(checked.status, 1) << checked.output;
  EXPECT_NE(checked.output.find("MWORK\\M0001.TXT: unreferenced_text: the last "), std::string::npos) << checked.output;
}

}  // namespace
