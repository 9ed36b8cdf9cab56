#include "posting/post_message.h"

#include <algorithm>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/templates.h"
#include "posting/tribbs_message_base.h"

namespace posting {

namespace {

// Raises a counter of record n under one lock held from the read to the
// write, so that no other writer's increment is lost between them. An
// absent record is left as it is.
template <typename Raise>
bbsdata::FileStatus raise_held_record(bbsdata::RecordFile& file, std::int32_t n, Raise raise) {
  if (bbsdata::FileStatus held = file.hold_record(n); !held.ok()) return held;
  bbsdata::RecordRead read = file.read_record(n);
  bbsdata::FileStatus status = read.status;
  if (status.ok() && read.found) {
    raise(file.bytes());
    status = file.write_record(n);
  }
  file.release_record();
  return status;
}

}  // namespace

bbsdata::FileStatus raise_system_count(bbsdata::Board& board) {
  namespace sys = bbsdata::system_record;
  if (bbsdata::FileStatus opened = bbsdata::open_system_file(board); !opened.ok()) return opened;
  bbsdata::FileStatus raised = raise_held_record(board.system_file, 1, [](bbsdata::Bytes r) {
    bbsdata::put_i16(r, sys::kMessagesToday, bbsdata::wrapping_add16(bbsdata::get_i16(r, sys::kMessagesToday), 1));
    bbsdata::clear_bits_from(r, sys::kSystemFlags, sys::kSystemFlagsKept, sys::kSystemFlagsWidth);
    bbsdata::zero_bytes(r, sys::kReservedFrom, sys::kSize - 1);
  });
  board.system_file.close();
  return raised;
}

bbsdata::FileStatus raise_sender_count(bbsdata::Board& board, const std::string& sender) {
  namespace user = bbsdata::user_record;
  bbsdata::FileResult<std::int32_t> s = bbsdata::find_user_number(board, sender);
  if (!s.ok()) return s.status;
  if (s.value == bbsdata::kUserNotFound) return bbsdata::FileStatus::success();
  return raise_held_record(board.user_file, s.value, [](bbsdata::Bytes r) {
    bbsdata::put_i32(r, user::kMessagesPosted, bbsdata::wrapping_add(bbsdata::get_i32(r, user::kMessagesPosted), 1));
    bbsdata::clear_bits_from(r, user::kUserFlags, user::kUserFlagsKept, user::kUserFlagsWidth);
    bbsdata::zero_bytes(r, user::kReservedFrom, user::kSize - 1);
  });
}

bbsdata::FileStatus update_user_counters(bbsdata::Board& board, const std::string& sender, const std::string& recipient,
                                     int conference) {
  if (bbsdata::FileStatus raised = raise_sender_count(board, sender); !raised.ok()) return raised;
  return raise_waiting_count(board, recipient, conference);
}

bbsdata::FileStatus raise_waiting_count(bbsdata::Board& board, const std::string& recipient, int conference) {
  namespace spm = bbsdata::user_conference_record;
  bbsdata::FileResult<std::int32_t> r = bbsdata::find_user_number(board, recipient);
  if (!r.ok()) return r.status;
  if (r.value == bbsdata::kUserNotFound) return bbsdata::FileStatus::success();
  return raise_held_record(board.user_conference_file,
                           bbsdata::user_conference_record_number(board, r.value, conference), [](bbsdata::Bytes e) {
                             bbsdata::put_i16(e, spm::kMessagesWaiting,
                                          bbsdata::wrapping_add16(bbsdata::get_i16(e, spm::kMessagesWaiting), 1));
                             bbsdata::clear_bits_from(e, spm::kSpmFlags, spm::kSpmFlagsKept, spm::kSpmFlagsWidth);
                           });
}

bbsdata::FileStatus post_message(message::RunContext& run, const std::string& sender, const std::string& recipient,
                             const std::string& subject, const std::string& mode_text) {
  TriBBSMessageBase base(run.board);
  return post_message(run, base, sender, recipient, subject, mode_text);
}

bbsdata::FileStatus post_message(message::RunContext& run, MessageBase& base, const std::string& sender_in,
                             const std::string& recipient_in, const std::string& subject_in,
                             const std::string& mode_text, const PostingSteps* steps) {
  // Own copies: the recipient may be the name field of user_file's buffer,
  // which the sender's counter update reads another record into.
  const std::string sender = sender_in, recipient = recipient_in, subject = subject_in;  // NOLINT(performance-unnecessary-copy-initialization)
  run.out.log_message(sender, recipient, subject, mode_text);
  run.out.print_text_at(12, 8, sender);
  run.out.print_text_at(12, 9, recipient);
  run.out.print_text_at(12, 10, subject);
  run.out.print_at(12, 13, "Match Request ... Now Sending Mail");
  // The template pass, in memory: the message file is not touched.
  bbsdata::FileResult<message::StoredText> lines = message::stored_text_for_recipient(run, run.prepared_text);
  if (!lines.ok()) return lines.status;
  // Each warning once a run, however many letters it concerns.
  for (const std::string& warning : lines.value.warnings) {
    if (std::find(run.warnings.begin(), run.warnings.end(), warning) != run.warnings.end()) continue;
    run.warnings.push_back(warning);
    run.out.warn(warning);
  }

  HeaderFields header;
  header.from_name = sender;
  header.to_name = recipient;
  header.subject = subject;
  header.date_time = bbsdata::date_text() + " " + bbsdata::time_text();
  header.private_message = run.values.private_flag == 1;
  bbsdata::FileResult<PostedMessage> posted = base.post(run.values.conference_number, lines.value.lines, header);
  if (!posted.value.conference_name.empty()) run.conference_name = posted.value.conference_name;
  if (!posted.ok()) return posted.status;
  // Counted once it is in the base: a run that stops after this says it.
  ++run.posted_count;
  auto told = [steps](Counter counter) {
    if (steps != nullptr && steps->counter_raised) steps->counter_raised(counter);
  };
  if (steps != nullptr && steps->header_written) steps->header_written(posted.value.number);
  if (bbsdata::FileStatus s = raise_sender_count(run.board, sender); !s.ok()) return s;
  told(Counter::sender);
  if (bbsdata::FileStatus s = raise_waiting_count(run.board, recipient, run.values.conference_number); !s.ok())
    return s;
  told(Counter::waiting);
  if (bbsdata::FileStatus s = raise_system_count(run.board); !s.ok()) return s;
  told(Counter::system);

  run.out.print_at(12, 8, std::string(61, ' '));
  run.out.print_at(12, 9, std::string(61, ' '));
  run.out.print_at(12, 10, std::string(60, ' '));
  run.out.print_at(12, 13, std::string(34, ' '));
  return bbsdata::FileStatus::success();
}

}  // namespace posting
