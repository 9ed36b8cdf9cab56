// Reads back what is posted in a conference: the headers of MWORK\M%04d.HDR
// with their texts from MWORK\M%04d.TXT. Used by varo-list and the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct PostedMessage {
  int record = 0;                 // header record number, from 1
  std::int32_t number = 0;        // message_number
  std::string from, to, subject, date_time;
  bool private_flag = false;      // header flag bit 2
  bool conference_flag = false;   // header flag bit 0
  std::int32_t text_offset = 0, text_length = 0;
  std::int32_t from_hash = 0, to_hash = 0;
  std::string text;               // text_length bytes from text_offset, as stored
  std::vector<std::string> lines; // the stored lines without their CR (the end byte dropped)
  std::string damage;             // what is wrong with the header; empty when it is sound
};

// A conference as read back: its headers in record order, or why it could
// not be read (no board there, no such conference, a file that cannot be
// read). A conference without a header file yet holds no messages.
struct MessageBase {
  std::vector<PostedMessage> messages;
  std::string error;  // empty when the conference was read
};
MessageBase load_message_base(const std::string& bbs_directory, int conference);
// The headers alone; empty when the conference could not be read.
std::vector<PostedMessage> read_message_base(const std::string& bbs_directory, int conference);

// A text of the message base as the listing shows it: control bytes as
// caret pairs, the upper half as its code page 437 glyph in UTF-8.
std::string printable_text(const std::string& text);

// The listing that varo-list prints for one message; a damaged header is
// one line saying what is wrong, and none of its text.
std::string format_message(const PostedMessage& message);

}  // namespace tools
