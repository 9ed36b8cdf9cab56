#include "posting/post_message.h"

#include <algorithm>

#include "bbsdata/catalogue.h"
#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/templates.h"
#include "posting/message_base.h"

namespace posting {

namespace {

struct StoredText {
  std::int32_t offset = 0;
  std::int32_t length = 0;
};

// Appends the lines and the end byte to the conference's open text file, in
// one write. A text that could not be written whole (a lock held beyond the
// retries, a full disk) must get no header: the posting stops before the
// counter and the header are touched, and what was appended is referenced
// by nothing.
bbs::FileResult<StoredText> append_text(const bbs::Board& board, bbs::SharedStream& text,
                                        const std::vector<std::string>& lines, int conference) {
  auto refused = [&]() -> bbs::FileResult<StoredText> {
    return {bbs::FileStatus::failure(
        bbs::FileFault::cannot_write,
        bbs::upper_ascii(bbs::join_path(board.directory, bbs::conference_text_name(conference, "TXT"))),
        text.last_error)};
  };
  std::string whole;
  for (const std::string& line : lines) whole += line;
  whole += '\0';
  std::int64_t end = bbs::file_length(text);
  if (end < 0) return refused();  // where the file ends is not known: nothing is written
  // One write under one lock of the file as it was, so that a node holding
  // any part of it is waited for and no reader ever sees half a text.
  text.position = end;
  if (bbs::locked_put_string(whole, text, end) < 0) return refused();
  text.close();
  return {bbs::FileStatus::success(),
          {static_cast<std::int32_t>(end), static_cast<std::int32_t>(whole.size())}};
}

}  // namespace

namespace {

// Raises a counter of record n under one lock held from the read to the
// write, so that no other writer's increment is lost between them. An
// absent record is left as it is.
template <typename Raise>
bbs::FileStatus raise_held_record(bbs::RecordFile& file, std::int32_t n, Raise raise) {
  if (bbs::FileStatus held = file.hold_record(n); !held.ok()) return held;
  bbs::RecordRead read = file.read_record(n);
  bbs::FileStatus status = read.status;
  if (status.ok() && read.found) {
    raise(file.bytes());
    status = file.write_record(n);
  }
  file.release_record();
  return status;
}

bbs::FileStatus count_message_in_system_record(bbs::Board& board) {
  namespace sys = bbs::system_record;
  if (bbs::FileStatus opened = bbs::open_system_file(board); !opened.ok()) return opened;
  bbs::FileStatus raised = raise_held_record(board.system_file, 1, [](bbs::Bytes r) {
    bbs::put_i16(r, sys::kMessagesToday, bbs::wrapping_add16(bbs::get_i16(r, sys::kMessagesToday), 1));
    bbs::clear_bits_from(r, sys::kSystemFlags, sys::kSystemFlagsKept, sys::kSystemFlagsWidth);
    bbs::zero_bytes(r, sys::kReservedFrom, sys::kSize - 1);
  });
  board.system_file.close();
  return raised;
}

}  // namespace

bbs::FileStatus update_user_counters(bbs::Board& board, const std::string& sender, const std::string& recipient,
                                     int conference) {
  namespace user = bbs::user_record;
  namespace spm = bbs::user_conference_record;
  bbs::FileResult<std::int32_t> s = bbs::find_user_number(board, sender);
  if (!s.ok()) return s.status;
  if (s.value != bbs::kUserNotFound) {
    bbs::FileStatus raised = raise_held_record(board.user_file, s.value, [](bbs::Bytes r) {
      bbs::put_i32(r, user::kMessagesPosted, bbs::wrapping_add(bbs::get_i32(r, user::kMessagesPosted), 1));
      bbs::clear_bits_from(r, user::kUserFlags, user::kUserFlagsKept, user::kUserFlagsWidth);
      bbs::zero_bytes(r, user::kReservedFrom, user::kSize - 1);
    });
    if (!raised.ok()) return raised;
  }
  bbs::FileResult<std::int32_t> r = bbs::find_user_number(board, recipient);
  if (!r.ok()) return r.status;
  if (r.value == bbs::kUserNotFound) return bbs::FileStatus::success();
  return raise_held_record(board.user_conference_file,
                           bbs::user_conference_record_number(board, r.value, conference), [](bbs::Bytes e) {
                             bbs::put_i16(e, spm::kMessagesWaiting,
                                          bbs::wrapping_add16(bbs::get_i16(e, spm::kMessagesWaiting), 1));
                             bbs::clear_bits_from(e, spm::kSpmFlags, spm::kSpmFlagsKept, spm::kSpmFlagsWidth);
                           });
}

namespace {

// The text, the counter and the header of one posting, with the
// conference's record held from before the end of its text file is taken
// until its header is written, so that two writers never share a text
// offset, a message number or a header record. Both message base files are
// opened before anything is written: one that cannot be opened stops the
// posting with nothing changed.
bbs::FileStatus store_in_message_base(message::RunContext& run, const std::vector<std::string>& lines,
                                      HeaderFields header) {
  bbs::Board& board = run.board;
  int conference = run.values.conference_number;
  if (bbs::FileStatus s = bbs::open_conference_file(board); !s.ok()) return s;
  if (bbs::FileStatus s = board.conference_file.hold_record(conference); !s.ok()) return s;
  bbs::SharedStream text_file;
  if (bbs::FileStatus s = bbs::open_conference_text(board, text_file, conference, "TXT"); !s.ok()) return s;
  if (bbs::FileStatus s = bbs::open_header_file(board, conference); !s.ok()) return s;
  bbs::FileResult<StoredText> text = append_text(board, text_file, lines, conference);
  if (!text.ok()) return text.status;
  bbs::FileResult<ConferenceUpdate> numbered = count_message_in_conference(board, conference);
  if (!numbered.ok()) return numbered.status;
  run.conference_name = bbs::get_text(numbered.value.before, bbs::conference_record::kName,
                                      bbs::conference_record::kNameWidth);
  header.text_offset = text.value.offset;
  header.text_length = text.value.length;
  header.message_number = numbered.value.message_number;
  header.from_conference = numbered.value.flag_bit0;
  if (bbs::FileStatus appended = append_header(board, header); !appended.ok()) {
    // No other writer can have taken a number while the record is held:
    // the counter goes back, and the number is not used up.
    if (bbs::FileStatus s = uncount_message_in_conference(board, conference, numbered.value); !s.ok()) return s;
    return appended;
  }
  board.header_file.close();
  board.conference_file.release_record();
  board.conference_file.close();
  return bbs::FileStatus::success();
}

}  // namespace

bbs::FileStatus post_message(message::RunContext& run, const std::string& sender_in, const std::string& recipient_in,
                             const std::string& subject_in, const std::string& mode_text) {
  // Own copies: the recipient may be the name field of user_file's buffer,
  // which the sender's counter update reads another record into.
  const std::string sender = sender_in, recipient = recipient_in, subject = subject_in;  // NOLINT(performance-unnecessary-copy-initialization)
  run.out.log_message(sender, recipient, subject, mode_text);
  run.out.print_text_at(12, 8, sender);
  run.out.print_text_at(12, 9, recipient);
  run.out.print_text_at(12, 10, subject);
  run.out.print_at(12, 13, "Match Request ... Now Sending Mail");
  // The template pass, in memory: the message file is not touched.
  bbs::FileResult<message::StoredText> lines = message::stored_text_for_recipient(run, run.prepared_text);
  if (!lines.ok()) return lines.status;
  // Each warning once a run, however many letters it concerns.
  for (const std::string& warning : lines.value.warnings) {
    if (std::find(run.warnings.begin(), run.warnings.end(), warning) != run.warnings.end()) continue;
    run.warnings.push_back(warning);
    run.out.warn(warning);
  }
  ++run.posted_count;

  HeaderFields header;
  header.from_name = sender;
  header.to_name = recipient;
  header.subject = subject;
  header.date_time = bbs::date_text() + " " + bbs::time_text();
  header.private_message = run.values.private_flag == 1;
  if (bbs::FileStatus s = store_in_message_base(run, lines.value.lines, header); !s.ok()) return s;
  if (bbs::FileStatus s = update_user_counters(run.board, sender, recipient, run.values.conference_number); !s.ok())
    return s;
  if (bbs::FileStatus s = count_message_in_system_record(run.board); !s.ok()) return s;

  run.out.print_at(12, 8, std::string(61, ' '));
  run.out.print_at(12, 9, std::string(61, ' '));
  run.out.print_at(12, 10, std::string(60, ' '));
  run.out.print_at(12, 13, std::string(34, ' '));
  return bbs::FileStatus::success();
}

}  // namespace posting
