#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <vector>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(DosText, Decode) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"cr cr lf\r\r\n", "cr cr lf\r\n"},
      {"bare\nlf", "bare\nlf"},
      {"end\r\n\x1a" "after\r\n", "end\n"},
      {"cut\r\x1a\n", "cut\r"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::decode_dos_text(c.bytes), c.text) << c.bytes;
}

TEST(DosText, EncodeTurnsEveryLineFeedIntoCrLf) {
  EXPECT_EQ(platform::encode_dos_text("a\nb\n\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(platform::encode_dos_text("x\ry"), "x\ry");
  EXPECT_EQ(platform::decode_dos_text(platform::encode_dos_text("round\ntrip\n")), "round\ntrip\n");
}

std::vector<std::string> pieces(const std::string& path, std::size_t max_chars) {
  platform::DosTextReader reader;
  std::vector<std::string> out;
  if (!reader.open(path)) return out;
  std::string line;
  while (reader.get_line(line, max_chars)) out.push_back(line);
  EXPECT_FALSE(reader.get_line(line, max_chars));  // stays at the end
  EXPECT_EQ(line, "");
  return out;
}

TEST(DosTextReader, ReadsPiecesLikeTextModeGetLine) {
  TempDir dir;
  std::string long_line(170, 'L');
  struct Case {
    std::string bytes;
    std::size_t max_chars;
    std::vector<std::string> expected;
  } cases[] = {
      {long_line + "\r\nshort\r\n", 79,
       {std::string(79, 'L'), std::string(79, 'L'), std::string(12, 'L') + "\n", "short\n"}},
      // CR LF split by the piece boundary still reads as one LF.
      {"abc\r\ndef\r\n", 3, {"abc", "\n", "def", "\n"}},
      {"ab\r\ncd", 3, {"ab\n", "cd"}},
      {"lone\rcr\r\n", 79, {"lone\rcr\n"}},
      // Ctrl-Z ends the data for good.
      {"one\r\ntw\x1ao\r\nthree\r\n", 79, {"one\n", "tw"}},
      {"\x1a" "hidden\r\n", 79, {}},
      // No newline at the end.
      {"first\r\nlast", 79, {"first\n", "last"}},
      {"", 79, {}},
  };
  for (const Case& c : cases) {
    write_file(dir / "TEXT.TXT", c.bytes);
    EXPECT_EQ(pieces(dir / "text.txt", c.max_chars), c.expected) << c.bytes;
  }
}

TEST(DosTextReader, OpenFailsOnMissingFile) {
  TempDir dir;
  platform::DosTextReader reader;
  EXPECT_FALSE(reader.open(dir / "NONE.TXT"));
  EXPECT_FALSE(reader.is_open());
  std::string line;
  EXPECT_FALSE(reader.get_line(line, 79));
}

// The data ends at the length the open saw: what is appended meanwhile is
// not read, and no read is made past that length.
TEST(DosTextReader, ReadsToTheLengthItsOpenSaw) {
  TempDir dir;
  write_file(dir / "TEXT.TXT", "one\r\ntwo\r\n");
  platform::DosTextReader reader;
  ASSERT_TRUE(reader.open(dir / "TEXT.TXT"));
  write_file(dir / "TEXT.TXT", "one\r\ntwo\r\nlater\r\n");
  std::vector<std::string> read;
  std::string line;
  while (reader.get_line(line, 79)) read.push_back(line);
  EXPECT_EQ(read, (std::vector<std::string>{"one\n", "two\n"}));
}

// Pieces kept open go to the file one open found, each at its end, until
// it is closed: the file renamed after the first piece gets the second; a
// piece for another path closes the kept file first and keeps its own.
TEST(DosTextFiles, KeptPiecesGoThroughOneOpen) {
  TempDir dir;
  using platform::AppendResult;
  int error_number = 0;
  EXPECT_EQ(platform::append_dos_text(dir / "LOG.TXT", "one\n", true, &error_number, true), AppendResult::written);
  ASSERT_EQ(std::rename((dir / "LOG.TXT").c_str(), (dir / "OLD.TXT").c_str()), 0);
  EXPECT_EQ(platform::append_dos_text(dir / "LOG.TXT", "two\n", false, &error_number, true), AppendResult::written);
  EXPECT_EQ(read_file(dir / "OLD.TXT"), "one\r\ntwo\r\n");
  EXPECT_TRUE(platform::kept_append_open());
  EXPECT_EQ(platform::append_dos_text(dir / "NEXT.TXT", "three\n", true, &error_number, true), AppendResult::written);
  EXPECT_EQ(read_file(dir / "OLD.TXT"), "one\r\ntwo\r\n");
  ASSERT_EQ(std::rename((dir / "NEXT.TXT").c_str(), (dir / "NEW.TXT").c_str()), 0);
  EXPECT_EQ(platform::append_dos_text(dir / "NEXT.TXT", "four\n", false, &error_number, true), AppendResult::written)
      << "kept for NEXT.TXT, it needs no open";
  EXPECT_EQ(platform::close_kept_append(), 0);
  EXPECT_FALSE(platform::kept_append_open());
  EXPECT_EQ(read_file(dir / "NEW.TXT"), "three\r\nfour\r\n");
  EXPECT_FALSE(testing_support::exists(dir / "LOG.TXT"));
  EXPECT_FALSE(testing_support::exists(dir / "NEXT.TXT"));
}

TEST(DosTextFiles, Append) {
  TempDir dir;
  using platform::AppendResult;
  EXPECT_EQ(platform::append_dos_text(dir / "LOG.TXT", "x\n", false), AppendResult::not_opened);
  EXPECT_FALSE(testing_support::exists(dir / "LOG.TXT"));
  EXPECT_EQ(platform::append_dos_text(dir / "LOG.TXT", "one\n", true), AppendResult::written);
  EXPECT_EQ(platform::append_dos_text(dir / "log.txt", "two\n", false), AppendResult::written);  // finds LOG.TXT
  EXPECT_EQ(read_file(dir / "LOG.TXT"), "one\r\ntwo\r\n");

  // Only a regular file is appended to: a device is not opened.
  int error_number = 0;
  EXPECT_EQ(platform::append_dos_text("/dev/full", "x\n", false, &error_number), AppendResult::not_opened);
  EXPECT_EQ(platform::error_text(error_number), "a character device, not a regular file");
}

}  // namespace
