#include "posting/post_message.h"

#include <algorithm>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/templates.h"

namespace posting {

namespace {

// Raises a counter of record n under one lock held from the read to the
// write, so that no other writer's increment is lost between them. An
// absent record is left as it is. A file the posting closes afterwards
// gives its lock up with the close.
enum class AfterRaise { keep_open, close };
template <typename Raise>
bbsdata::FileStatus raise_held_record(bbsdata::RecordFile& file, std::int32_t n, Raise raise,
                                      AfterRaise after = AfterRaise::keep_open) {
  if (bbsdata::FileStatus held = file.hold_record(n); !held.ok()) return held;
  bbsdata::RecordRead read = file.read_record(n);
  bbsdata::FileStatus status = read.status;
  if (status.ok() && read.found) {
    raise(file.bytes());
    status = file.write_record(n);
  }
  if (after == AfterRaise::close)
    file.close();
  else
    file.release_record();
  return status;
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

bbsdata::FileStatus raise_system_count(bbsdata::Board& board, SystemRecord& kept) {
  namespace sys = bbsdata::system_record;
  if (bbsdata::FileStatus opened = bbsdata::open_system_file(board); !opened.ok()) return opened;
  bbsdata::FileStatus raised = raise_held_record(board.system_file, 1, [&kept](bbsdata::Bytes r) {
    bbsdata::put_i16(r, sys::kMessagesToday, bbsdata::wrapping_add16(bbsdata::get_i16(r, sys::kMessagesToday), 1));
    bbsdata::clear_bits_from(r, sys::kSystemFlags, sys::kSystemFlagsKept, sys::kSystemFlagsWidth);
    bbsdata::zero_bytes(r, sys::kReservedFrom, sys::kSize - 1);
    kept.assign(r.begin(), r.end());
  }, AfterRaise::close);
  // Closed also where the hold failed.
  board.system_file.close();
  return raised;
}

}  // namespace

bbsdata::FileStatus raise_counters(bbsdata::Board& board, const Letter& letter, int conference,
                                   SystemRecord& system_record, PostingEvents& events, CountersRaised done) {
  if (!done.sender) {
    if (bbsdata::FileStatus s = raise_sender_count(board, letter.sender); !s.ok()) return s;
    events.counter_raised(Counter::sender_posted);
  }
  if (!done.waiting) {
    if (bbsdata::FileStatus s = raise_waiting_count(board, letter.recipient, conference); !s.ok()) return s;
    events.counter_raised(Counter::recipient_waiting);
  }
  if (!done.system) {
    if (bbsdata::FileStatus s = raise_system_count(board, system_record); !s.ok()) return s;
    events.counter_raised(Counter::system_today);
  }
  return bbsdata::FileStatus::success();
}

bbsdata::FileStatus post_message(bbsdata::Board& board, MessageBase& base, const message::RunSetup& setup,
                                 const message::PreparedText& text, const Letter& letter,
                                 const UserRecord& recipient, PostingEvents& events, Tallies& tallies) {
  events.posting_started(letter);
  // The template pass, in memory: the message file is not touched. The
  // system record is the one read last, at start-up or by the previous
  // posting's raise.
  bbsdata::FileResult<message::StoredText> lines = message::stored_text_for_recipient(
      {setup, board, bbsdata::ConstBytes(recipient), bbsdata::ConstBytes(tallies.system_record)}, text);
  if (!lines.ok()) return lines.status;
  // Each warning once a run, however many letters it concerns.
  for (const std::string& warning : lines.value.warnings) {
    if (std::find(tallies.warnings.begin(), tallies.warnings.end(), warning) != tallies.warnings.end()) continue;
    tallies.warnings.push_back(warning);
    events.warning(warning);
  }

  HeaderFields header;
  header.from_name = letter.sender;
  header.to_name = letter.recipient;
  header.subject = letter.subject;
  header.date_time = bbsdata::date_text() + " " + bbsdata::time_text();
  header.private_message = setup.values.private_flag == 1;
  const int conference = setup.values.conference_number;
  bbsdata::FileResult<PostedMessage> posted = base.post(conference, lines.value.lines, header);
  if (!posted.ok()) return posted.status;
  // Counted once it is in the base: a run that stops after this says it.
  ++tallies.posted;
  events.header_written(posted.value.number);
  if (bbsdata::FileStatus s = raise_counters(board, letter, conference, tallies.system_record, events); !s.ok())
    return s;
  events.posting_done();
  return bbsdata::FileStatus::success();
}

}  // namespace posting
