#include "posting/post_message.h"

#include "bbsdata/catalogue.h"
#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/templates.h"
#include "posting/message_base.h"

namespace posting {

std::string stored_line(std::string piece) {
  bbs::strip_newline(piece);
  if (piece.empty()) piece = " ";
  return piece + '\r';
}

namespace {

struct StoredText {
  std::int32_t offset = 0;
  std::int32_t length = 0;
};

// Appends the lines and the end byte to the conference's open text file. A
// text that could not be written whole (a lock held beyond the retries, a
// full disk) must get no header: the run ends before the counter and the
// header are touched, and what was appended is referenced by nothing.
StoredText append_text(const bbs::Board& board, bbs::SharedStream& text, const std::vector<std::string>& lines,
                       int conference) {
  StoredText stored;
  auto refused = [&] {
    board.fatal_hook("Unable to write: " +
                    bbs::upper_ascii(bbs::join_path(board.directory, bbs::conference_text_name(conference, "TXT"))) +
                    bbs::reason_suffix(text));
  };
  std::int64_t end = bbs::file_length(text);
  if (end < 0) refused();  // where the file ends is not known: nothing is written
  stored.offset = static_cast<std::int32_t>(end);
  text.position = stored.offset;
  for (const std::string& line : lines) {
    stored.length += static_cast<std::int32_t>(line.size());
    if (bbs::locked_put_string(line, text) < 0) refused();
  }
  if (bbs::locked_put_char(0, text) < 0) refused();
  text.close();
  stored.length += 1;
  return stored;
}

}  // namespace

std::vector<std::string> stored_lines_of(const std::string& dos_bytes) {
  bbs::SharedStream text;  // a stream without a file reads these bytes alone
  text.text_mode = true;
  text.pending = dos_bytes;
  return read_stored_lines(text);
}

std::vector<std::string> read_stored_lines(bbs::SharedStream& message) {
  std::vector<std::string> lines;
  std::string piece;
  while (bbs::locked_get_line(piece, kLineBufferSize, message)) {
    if (lines.size() == static_cast<std::size_t>(bbs::kMaxStoredLines)) break;
    lines.push_back(stored_line(piece));
  }
  return lines;
}

namespace {

// Raises a counter of record n under one lock held from the read to the
// write, so that no other writer's increment is lost between them.
template <typename Raise>
void raise_held_record(bbs::RecordFile& file, std::int32_t n, Raise raise) {
  file.hold_record(n);
  if (file.read_record(n)) {
    raise(file.bytes());
    file.write_record(n);
  }
  file.release_record();
}

void count_message_in_system_record(bbs::Board& board) {
  namespace sys = bbs::system_record;
  bbs::open_system_file(board);
  raise_held_record(board.system_file, 1, [](bbs::Bytes r) {
    bbs::put_i16(r, sys::kMessagesToday, bbs::wrapping_add16(bbs::get_i16(r, sys::kMessagesToday), 1));
    bbs::clear_bits_from(r, sys::kSystemFlags, sys::kSystemFlagsKept, sys::kSystemFlagsWidth);
    bbs::zero_bytes(r, sys::kReservedFrom, sys::kSize - 1);
  });
  board.system_file.close();
}

}  // namespace

void update_user_counters(bbs::Board& board, const std::string& sender, const std::string& recipient,
                          int conference) {
  namespace user = bbs::user_record;
  namespace spm = bbs::user_conference_record;
  std::int32_t s = bbs::find_user_number(board, sender);
  if (s != bbs::kUserNotFound) {
    raise_held_record(board.user_file, s, [](bbs::Bytes r) {
      bbs::put_i32(r, user::kMessagesPosted, bbs::wrapping_add(bbs::get_i32(r, user::kMessagesPosted), 1));
      bbs::clear_bits_from(r, user::kUserFlags, user::kUserFlagsKept, user::kUserFlagsWidth);
      bbs::zero_bytes(r, user::kReservedFrom, user::kSize - 1);
    });
  }
  std::int32_t r = bbs::find_user_number(board, recipient);
  if (r == bbs::kUserNotFound) return;
  raise_held_record(board.user_conference_file, bbs::user_conference_record_number(board, r, conference), [](bbs::Bytes e) {
    bbs::put_i16(e, spm::kMessagesWaiting, bbs::wrapping_add16(bbs::get_i16(e, spm::kMessagesWaiting), 1));
    bbs::clear_bits_from(e, spm::kSpmFlags, spm::kSpmFlagsKept, spm::kSpmFlagsWidth);
  });
}

void post_message(message::RunContext& run, const std::string& sender_in, const std::string& recipient_in,
                  const std::string& subject_in, const std::string& mode_text) {
  // Own copies: the recipient may be the name field of user_file's buffer,
  // which the sender's counter update reads another record into.
  const std::string sender = sender_in, recipient = recipient_in, subject = subject_in;  // NOLINT(performance-unnecessary-copy-initialization)
  int conference = run.values.conference_number;
  run.out.log_message(sender, recipient, subject, mode_text);
  run.out.print_text_at(12, 8, sender);
  run.out.print_text_at(12, 9, recipient);
  run.out.print_text_at(12, 10, subject);
  run.out.print_at(12, 13, "Match Request ... Now Sending Mail");
  // The template pass, in memory: the message file is not touched.
  std::vector<std::string> lines = stored_lines_of(message::expand_for_recipient(run, run.prepared_text));
  ++run.posted_count;

  // The conference's record stays locked from before the end of its text
  // file is taken until its header is written, so that two writers never
  // share a text offset, a message number or a header record. Both message
  // base files are opened before anything is written: one that cannot be
  // opened stops the run with nothing changed.
  bbs::Board& board = run.board;
  bbs::open_conference_file(board);
  board.conference_file.hold_record(conference);
  bbs::SharedStream text_file;
  bbs::open_conference_text(board, text_file, conference, "TXT");
  bbs::open_header_file(board, conference);
  StoredText text = append_text(board, text_file, lines, conference);
  ConferenceUpdate numbered = count_message_in_conference(board, conference);
  HeaderFields header;
  header.from_name = sender;
  header.to_name = recipient;
  header.subject = subject;
  header.date_time = bbs::date_text() + " " + bbs::time_text();
  header.text_offset = text.offset;
  header.text_length = text.length;
  header.message_number = numbered.message_number;
  header.from_conference = numbered.flag_bit0;
  header.private_message = run.values.private_flag == 1;
  if (!append_header(board, header)) {
    // No other writer can have taken a number while the record is held:
    // the counter goes back, and the number is not used up.
    std::string reason = bbs::reason_suffix(board.header_file.stream);
    uncount_message_in_conference(board, conference, numbered);
    board.fatal_hook("Unable to write: " + board.header_file.path + reason);
  }
  board.header_file.close();
  board.conference_file.release_record();
  board.conference_file.close();

  update_user_counters(board, sender, recipient, conference);
  count_message_in_system_record(board);

  run.out.print_at(12, 8, std::string(61, ' '));
  run.out.print_at(12, 9, std::string(61, ' '));
  run.out.print_at(12, 10, std::string(60, ' '));
  run.out.print_at(12, 13, std::string(34, ' '));
}

}  // namespace posting
