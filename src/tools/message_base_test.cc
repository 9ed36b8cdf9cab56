/*
 * Tests the reading and the listing of messages. The reading tests write small conference, header
 * and text files into a temporary board, load them through the public functions and compare the
 * fields, lines and error texts. The listing tests need no files: they fill a PostedMessage by
 * hand and compare what format_message returns. The header helper builds the records for the first
 * group, and the message helper builds the input for the second.
 */
#include "tools/message_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
namespace h = bbsdata::message_header;

// The defaults describe an all-zero header, so a test sets only the fields it is about.
struct HeaderFields {
  std::string from, to, subject, date_time;
  std::int32_t offset = 0, length = 0, number = 0, from_hash = 0, to_hash = 0;
  bool from_conference = false, is_private = false;
};

// Builds one complete record as a string, so that records can be joined with + into a header file.
// The buffer starts as zeros, and r writes into it.
std::string header(const HeaderFields& f) {
  std::vector<std::uint8_t> bytes(h::kSize, 0);
  bbsdata::Bytes r(bytes);
  bbsdata::put_text(r, h::kFromName, h::kNameWidth, f.from);
  bbsdata::put_text(r, h::kToName, h::kNameWidth, f.to);
  bbsdata::put_text(r, h::kSubject, h::kSubjectWidth, f.subject);
  bbsdata::put_text(r, h::kDateTime, h::kDateTimeWidth, f.date_time);
  bbsdata::put_i32(r, h::kTextOffset, f.offset);
  bbsdata::put_i32(r, h::kTextLength, f.length);
  bbsdata::put_i32(r, h::kMessageNumber, f.number);
  bbsdata::put_i32(r, h::kFromHash, f.from_hash);
  bbsdata::put_i32(r, h::kToHash, f.to_hash);
  bbsdata::set_bit(r, h::kHeaderFlags, h::kFlagFromConference, f.from_conference);
  bbsdata::set_bit(r, h::kHeaderFlags, h::kFlagPrivate, f.is_private);
  return std::string(bytes.begin(), bytes.end());
}

// The fixture has the same name as tools::MessageBase, so the tests must write the tools:: prefix
// to get the struct. Each test starts with a board of three conferences and no messages.
class MessageBase : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    testing_support::make_directory(dir / "MWORK");
    write("MCONF.DAT", std::string(3 * 1024, '\0'));  // conferences 1 to 3
  }
  void write(const std::string& name, const std::string& bytes) {
    testing_support::write_file(dir / ("MWORK/" + name), bytes);
  }
};

TEST_F(MessageBase, ReadsHeadersAndTheirTextLines) {
  // The 0 byte is appended as a char, because a string built from a literal would end before it.
  // The first text is 42 bytes long with its end byte, so the second begins at offset 42.
  const std::string first_text = std::string("Hello Ann,\rSee you at the meet.\r\r-- John\r") + '\0';
  const std::string second_text = std::string("Short one.\r") + '\0';
  write("M0003.TXT", first_text + second_text);
  // The file holds two complete records and 100 bytes more, and the division by the record size
  // must leave exactly two messages.
  write("M0003.HDR",
        header({"John Smith", "Ann Lee", "Picnic", "08/14/26 10:05", 0, static_cast<std::int32_t>(first_text.size()),
                41, 1234, -77, true, false}) +
            header({"Ann Lee", "John Smith", "Re: Picnic", "08/15/26 09:30",
                    static_cast<std::int32_t>(first_text.size()), static_cast<std::int32_t>(second_text.size()), 42, 5,
                    6, false, true}) +
            std::string(100, 'x'));  // a torn record at the end is no header

  std::vector<tools::PostedMessage> messages = tools::read_message_base(dir.path(), 3);
  ASSERT_EQ(messages.size(), 2u);
  const tools::PostedMessage& a = messages[0];
  EXPECT_EQ(a.record, 1);
  EXPECT_EQ(a.number, 41);
  EXPECT_EQ(a.from, "John Smith");
  EXPECT_EQ(a.to, "Ann Lee");
  EXPECT_EQ(a.subject, "Picnic");
  EXPECT_EQ(a.date_time, "08/14/26 10:05");
  EXPECT_EQ(a.from_hash, 1234);
  EXPECT_EQ(a.to_hash, -77);
  EXPECT_TRUE(a.conference_flag);
  EXPECT_FALSE(a.private_flag);
  EXPECT_EQ(a.text, first_text);
  // The double CR yields the empty third line, and the 0 byte after the last CR adds no fifth one.
  EXPECT_EQ(a.lines, (std::vector<std::string>{"Hello Ann,", "See you at the meet.", "", "-- John"}));

  const tools::PostedMessage& b = messages[1];
  EXPECT_EQ(b.record, 2);
  EXPECT_EQ(b.number, 42);
  EXPECT_TRUE(b.private_flag);
  EXPECT_FALSE(b.conference_flag);
  EXPECT_EQ(b.text_offset, static_cast<std::int32_t>(first_text.size()));
  EXPECT_EQ(b.lines, std::vector<std::string>{"Short one."});
}

TEST_F(MessageBase, TextsOutsideTheTextFileAreClamped) {
  write("M0001.TXT", "One\rTwo\r");
  // Only the position and length matter here, so all other fields stay zero or empty.
  auto at = [](std::int32_t offset, std::int32_t length) {
    HeaderFields f;
    f.offset = offset;
    f.length = length;
    return header(f);
  };
  // The text file has 8 bytes. Offset 4 with length 500 is cut to the 4 bytes that remain, 9000
  // lies past the end, and -5 lies before the start. All three records must still be listed, the
  // last two with empty text.
  write("M0001.HDR", at(4, 500) + at(9000, 10) + at(-5, 3));
  std::vector<tools::PostedMessage> messages = tools::read_message_base(dir.path(), 1);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "Two\r");
  EXPECT_EQ(messages[0].lines, std::vector<std::string>{"Two"});
  EXPECT_EQ(messages[1].text, "");
  EXPECT_TRUE(messages[1].lines.empty());
  EXPECT_EQ(messages[2].text, "");
}

TEST_F(MessageBase, AConferenceWithoutFilesIsEmptyAndWhatCannotBeReadIsSaid) {
  // Conference 3 exists; nothing was posted to it yet.
  tools::MessageBase empty = tools::load_message_base(dir.path(), 3);
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_EQ(empty.error, "");
  // An incomplete header counts as no message, so the absent text file must not be reported
  // either.
  write("M0003.HDR", std::string(1023, '\0'));  // less than one header
  EXPECT_TRUE(tools::load_message_base(dir.path(), 3).error.empty());

  struct Case {
    const char* what;
    std::string board;
    int conference;
    // A part of the expected error, enough to tell the cases apart without repeating the full
    // path.
    std::string says;
  } cases[] = {
      {"conference beyond MCONF.DAT", dir.path(), 4, "no conference 4 on the board in " + dir.path() + " (it has 3)"},
      {"no board", dir / "nothing", 1, "no board in " + dir / "nothing"},
      {"header file is a directory", dir.path(), 2, "M0002.HDR: Is a directory"},
      {"headers without their text file", dir.path(), 1, "M0001.TXT is missing"},
  };
  // A directory under the header file's name exists but cannot be read as a file, so it must give
  // an error and not pass for an empty conference. It has to be there before the loop loads
  // conference 2.
  testing_support::make_directory(dir / "MWORK/M0002.HDR");
  // One complete header is enough to make the text file required, even though all its fields are
  // zero or empty.
  write("M0001.HDR", header({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::MessageBase base = tools::load_message_base(c.board, c.conference);
    EXPECT_TRUE(base.messages.empty());
    EXPECT_NE(base.error.find(c.says), std::string::npos) << base.error;
  }
}

// Uses its own directory instead of the fixture, whose MWORK in capitals would already match the
// names the loader asks for. Here the directory and all three files are in lower case, so the test
// fails if any one of them is looked up by exact case.
TEST(MessageBaseCase, ABoardKeptInLowerCaseIsFoundAsTheRunFindsIt) {
  TempDir dir;
  testing_support::make_directory(dir / "mwork");
  testing_support::write_file(dir / "mwork/mconf.dat", std::string(3 * 1024, '\0'));
  const std::string text = std::string("Hi\r") + '\0';
  HeaderFields f;
  f.from = "Ann Lee";
  // The offset stays 0, so the length of 4 bytes covers the whole text file: two letters, the CR
  // and the end byte.
  f.length = static_cast<std::int32_t>(text.size());
  f.number = 7;
  testing_support::write_file(dir / "mwork/m0003.hdr", header(f));
  testing_support::write_file(dir / "mwork/m0003.txt", text);
  tools::MessageBase base = tools::load_message_base(dir.path(), 3);
  EXPECT_EQ(base.error, "");
  ASSERT_EQ(base.messages.size(), 1u);
  EXPECT_EQ(base.messages[0].number, 7);
  EXPECT_EQ(base.messages[0].lines, std::vector<std::string>{"Hi"});
}

// Fills only what format_message reads. The damage string stays empty, which selects the full
// listing rather than the single line for a damaged header, and text is left empty because the
// listing is made from lines.
tools::PostedMessage message(const std::string& from, const std::string& subject, std::vector<std::string> lines) {
  tools::PostedMessage m;
  m.number = 12;
  m.from = from;
  m.to = "Ann Lee";
  m.subject = subject;
  m.date_time = "08/14/26 10:05";
  m.private_flag = true;
  m.lines = std::move(lines);
  return m;
}

TEST(FormatMessage, PrintsHeaderLinesThenText) {
  EXPECT_EQ(tools::format_message(message("John Smith", "Hello", {"Hi Ann,", "", "bye"})),
            "#12  08/14/26 10:05  Private\nFrom: John Smith\nTo:   Ann Lee\nSubj: Hello\n\nHi Ann,\n\nbye\n\n");
  // With no lines, three line feeds remain at the end: the one closing the subject, the empty line
  // under the header and the empty line that closes the message.
  tools::PostedMessage open = message("John Smith", "Hello", {});
  open.private_flag = false;
  EXPECT_EQ(tools::format_message(open), "#12  08/14/26 10:05\nFrom: John Smith\nTo:   Ann Lee\nSubj: Hello\n\n\n");
}

TEST(FormatMessage, ControlBytesAreShownNeverSent) {
  struct Case {
    std::string stored, shown;
  };
  // The cases cover escape sequences, tab and CR, DEL, accented letters and block graphics. The CR
  // shows as ^M because these strings go straight into the fields and are not split into lines
  // first.
  const Case cases[] = {
      {"\x1b[2J\x1b]0;owned\x07", "^[[2J^[]0;owned^G"},
      {"tab\there\rcr", "tab^Ihere^Mcr"},
      {"del\x7f", "del^?"},
      {"caf\x82 \x90mile", "caf\u00e9 \u00c9mile"},
      {"\xB0\xDB\xFE", "\u2591\u2588\u25a0"},
  };
  for (const Case& c : cases) {
    // The same bytes go in as sender, subject and text line, so each of the three paths through
    // the listing is checked for its conversion.
    std::string out = tools::format_message(message(c.stored, c.stored, {c.stored}));
    EXPECT_NE(out.find("From: " + c.shown + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Subj: " + c.shown + "\n"), std::string::npos) << out;
    // The line feed in front ties this match to the text line, since the header lines put a label
    // before the same string.
    EXPECT_NE(out.find("\n" + c.shown + "\n"), std::string::npos) << out;
    for (char byte : out) {
      // As a signed char, the UTF-8 bytes from 0x80 up would be negative and fail the comparison
      // with 0x20.
      auto u = static_cast<unsigned char>(byte);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F)) << "raw control byte " << int(u);
    }
  }
}

}  // namespace
