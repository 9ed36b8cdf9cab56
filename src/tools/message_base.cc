/*
 * Reads a conference from its files and turns its messages into text for a terminal.
 * load_message_base goes in a fixed order: the conference file gives the count that bounds the
 * conference number, then come the header file and the text file, each read whole. Every complete
 * header record becomes one PostedMessage, with its text cut out of the text file and split into
 * lines. A file that cannot be read is reported in the error string, with the list left empty.
 * format_message works on one loaded message and reads no files.
 */
#include "tools/message_base.h"

#include <algorithm>
#include <cerrno>

#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "platform/cp437.h"
#include "platform/host_file.h"
#include "tools/board_check.h"
#include "tools/sample_board.h"

namespace tools {
namespace {

// Missing is kept apart from failed because only the caller knows whether an absent file is an
// error. For a missing file read_board_file leaves error untouched.
enum class BoardRead { read, missing, failed };

// A BBS file, read whole (its name found as the run finds it); the reason
// of a failure goes to error. Only a regular file is read: anything else
// at the name is refused, and a symlink to nothing is a missing file.
BoardRead read_board_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  platform::OpenedFile opened = platform::HostFile::open_read_only(path);
  if (!opened.ok()) {
    if (opened.error == platform::OpenError::not_found || opened.error == platform::OpenError::path_not_found)
      return BoardRead::missing;
    error = "cannot read " + path + ": " + platform::error_text(opened.error_number);
    return BoardRead::failed;
  }
  platform::HostFile& file = opened.file;
  // A negative size is raised to 0, since the cast to size_t would turn it into a huge one.
  bytes.assign(static_cast<std::size_t>(std::max<std::int64_t>(opened.size, 0)), 0);
  // Cleared so that a value left by an earlier call is not reported as the reason; if the read
  // sets none, EIO stands in.
  errno = 0;
  long got = bytes.empty() ? 0 : file.read_at(bytes.data(), bytes.size(), 0);
  if (got < 0) {
    error = "cannot read " + path + ": " + platform::error_text(errno != 0 ? errno : EIO);
    return BoardRead::failed;
  }
  // When fewer bytes arrive than the size promised, the zero filling is cut off so that it does
  // not pass for file content.
  bytes.resize(static_cast<std::size_t>(got));
  return BoardRead::read;
}

// Lines end with CR; the text closes with one 0 byte after the last line.
std::vector<std::string> split_lines(std::string text) {
  if (!text.empty() && text.back() == '\0') text.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A CR ends a line rather than separating two, so "One\rTwo\r" gives two lines and no empty
  // third. Two CRs in a row give an empty line, and a last line without CR is kept.
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Text from the message base made safe for a terminal: control bytes as
// caret pairs (ESC is "^["), the upper half as its CP437 character in UTF-8.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte such as 0x82 is negative and would miss the test for the upper
    // half.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80)
      out += platform::cp437_text(byte);
    else
      out += bbsdata::caret_text(std::string_view(&c, 1));
  }
  return out;
}

}  // namespace

MessageBase load_message_base(const std::string& bbs_directory, int conference) {
  namespace h = bbsdata::message_header;
  MessageBase base;
  std::vector<std::uint8_t> conferences, headers, texts;
  const std::string conference_path = board_file_path(bbs_directory, "MWORK\\MCONF.DAT");
  switch (read_board_file(conference_path, conferences, base.error)) {
    case BoardRead::read: break;
    case BoardRead::missing: base.error = "no board in " + bbs_directory + ": " + conference_path + " is missing"; [[fallthrough]];
    case BoardRead::failed: return base;
  }
  const std::size_t conference_count = conferences.size() / bbsdata::conference_record::kSize;
  // The test for less than 1 is needed for 0, which would pass the comparison with the count.
  if (conference < 1 || static_cast<std::size_t>(conference) > conference_count) {
    base.error = "no conference " + std::to_string(conference) + " on the board in " + bbs_directory + " (it has " +
                 std::to_string(conference_count) + ")";
    return base;
  }
  const std::string header_path = board_file_path(bbs_directory, bbsdata::header_file_name(conference));
  const std::string text_name = bbsdata::conference_text_name(conference, "TXT");
  const std::string text_path = board_file_path(bbs_directory, text_name);
  // A missing header file returns with error still empty, which is how callers tell an empty
  // conference from a failed read.
  switch (read_board_file(header_path, headers, base.error)) {
    case BoardRead::read: break;
    case BoardRead::missing:  // nothing posted yet
    case BoardRead::failed: return base;
  }
  switch (read_board_file(text_path, texts, base.error)) {
    case BoardRead::read: break;
    case BoardRead::missing:
      // Without one complete header there is nothing that needs a text, so the missing text file
      // is no error.
      if (headers.size() < h::kSize) break;
      base.error = text_path + " is missing: the headers of " + header_path + " have no texts";
      [[fallthrough]];
    case BoardRead::failed: return base;
  }
  std::vector<PostedMessage>& messages = base.messages;
  // The division drops an incomplete record at the end of the file.
  const std::size_t count = headers.size() / h::kSize;
  for (std::size_t i = 0; i < count; ++i) {
    bbsdata::ConstBytes r(headers.data() + i * h::kSize, h::kSize);
    PostedMessage m;
    m.record = static_cast<int>(i + 1);
    m.number = bbsdata::get_i32(r, h::kMessageNumber);
    m.from = bbsdata::get_text(r, h::kFromName, h::kNameWidth);
    m.to = bbsdata::get_text(r, h::kToName, h::kNameWidth);
    m.subject = bbsdata::get_text(r, h::kSubject, h::kSubjectWidth);
    m.date_time = bbsdata::get_text(r, h::kDateTime, h::kDateTimeWidth);
    m.private_flag = bbsdata::get_bit(r, h::kHeaderFlags, h::kFlagPrivate);
    m.conference_flag = bbsdata::get_bit(r, h::kHeaderFlags, h::kFlagFromConference);
    m.text_offset = bbsdata::get_i32(r, h::kTextOffset);
    m.text_length = bbsdata::get_i32(r, h::kTextLength);
    m.from_hash = bbsdata::get_i32(r, h::kFromHash);
    m.to_hash = bbsdata::get_i32(r, h::kToHash);
    // An offset outside the file or a length below 1 leaves the text empty. A length past the end
    // is clamped: in a file of 8 bytes, offset 4 and length 500 give the last 4 bytes. The
    // subtraction cannot wrap, because the offset is already known to be below the size.
    if (m.text_offset >= 0 && m.text_length > 0 && static_cast<std::size_t>(m.text_offset) < texts.size()) {
      std::size_t begin = static_cast<std::size_t>(m.text_offset);
      std::size_t length = std::min(static_cast<std::size_t>(m.text_length), texts.size() - begin);
      m.text.assign(reinterpret_cast<const char*>(texts.data() + begin), length);
    }
    m.lines = split_lines(m.text);
    // The check gets the raw record and the whole text file, not the clamped text above. A damaged
    // message stays in the list, so record numbers have no gaps.
    m.damage = header_damage(r, texts, text_name);
    messages.push_back(std::move(m));
  }
  return base;
}

// The error is dropped here, so an empty result may also mean a failed read.
std::vector<PostedMessage> read_message_base(const std::string& bbs_directory, int conference) {
  return load_message_base(bbs_directory, conference).messages;
}

std::string printable_text(const std::string& text) { return printable(text); }

std::string format_message(const PostedMessage& message) {
  // The record number is given as well, since it comes from the position in the file and not from
  // the header's content.
  if (!message.damage.empty())
    return "#" + std::to_string(message.number) + "  damaged header, record " + std::to_string(message.record) +
           ": " + message.damage + "\n\n";
  std::string out = "#" + std::to_string(message.number) + "  " + printable(message.date_time);
  if (message.private_flag) out += "  Private";
  out += "\n";
  out += "From: " + printable(message.from) + "\n";
  out += "To:   " + printable(message.to) + "\n";
  out += "Subj: " + printable(message.subject) + "\n\n";
  // The line feed is added after the conversion; inside printable it would come out as a caret
  // pair.
  for (const std::string& line : message.lines) out += printable(line) + "\n";
  out += "\n";
  return out;
}

}  // namespace tools
