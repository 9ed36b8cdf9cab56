#include "posting/post_message.h"

#include <algorithm>
#include <cerrno>

#include "bbsdata/catalogue.h"
#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "message/templates.h"
#include "platform/exit.h"
#include "platform/pause.h"
#include "posting/message_base.h"

namespace posting {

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

// The locks of a posting, in the order they are taken:
//
//   1. the conference's record of MWORK\MCONF.DAT;
//   2. the record after the conference's last header in MWORK\M%04d.HDR,
//      where its header goes;
//   3. MWORK\M%04d.TXT from its end onwards, then its bytes before the end
//      (which a DOS writer locks to append, and a DOS reader to read).
//
// Then the text is written in one write, the bytes before the old end are
// let go, the counter is raised and the header written, and the rest is let
// go. The sender's, the recipient's and the system record are raised
// afterwards, one at a time, with nothing else held.
//
// No program of the board waits while it holds a lock: a DOS node that
// holds the text file and wants the conference record retries once a
// second and gives up after a minute. A posting that waited for 2 or 3
// while holding 1 would keep such a node waiting until one of the two gave
// up. So the conference record is waited for with nothing else held, and
// while it is held every other lock is tried once, without a pause. When
// one is busy the posting lets go of all it holds (nothing is written until
// every lock is had), pauses a second holding nothing, and starts again
// from 1: the posting holds the record only for its tries, so a node
// retrying for it has it at its next try, whatever its period. A text file
// held by another process ends the posting after 60 such tries, as a busy
// text always did; a busy header record is tried again until it is free,
// as any record is; a signal ends the wait at the next try.
//
// A text that was written in part or whole by a posting that then fails
// (a full disk, a header that cannot be written) is cut back to the file's
// old end: the file is held from there onwards since before the write, so
// nobody else can have appended behind it, and the bytes behind the old
// end are checked to be this posting's before the file is cut.

// Gives a record's hold up when it goes.
class RecordHold {
 public:
  explicit RecordHold(bbs::RecordFile& file) : file_(file) {}
  ~RecordHold() { file_.release_record(); }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

 private:
  bbs::RecordFile& file_;
};

// The lock that was busy when a try gave way.
enum class Busy { nothing, header, text };

struct Tried {
  bbs::FileStatus status;
  Busy busy = Busy::nothing;
};

// Cuts the text file back to end, where this posting's text began, when
// every byte behind end is the start of the text written: the caller holds
// the file from end onwards. Without sharing nothing proves that no other
// writer appended, and the bytes stay.
void cut_back(bbs::SharedStream& text, std::int64_t end, const std::string& written) {
  if (!bbs::sharing_available()) return;
  std::int64_t length = bbs::file_length(text);
  if (length <= end || length - end > static_cast<std::int64_t>(written.size())) return;
  std::string behind(static_cast<std::size_t>(length - end), '\0');
  if (text.file.read_at(behind.data(), behind.size(), end) != static_cast<long>(behind.size())) return;
  if (written.compare(0, behind.size(), behind) != 0) return;
  text.file.truncate(end);
}

// One try of the posting's text, counter and header, with the locks taken
// as the order above says; busy when a lock could not be had at once, and
// then nothing was written.
Tried try_store(message::RunContext& run, bbs::SharedStream& text, const std::string& whole, HeaderFields header) {
  bbs::Board& board = run.board;
  const int conference = run.values.conference_number;
  const std::string text_path =
      bbs::upper_ascii(bbs::join_path(board.directory, bbs::conference_text_name(conference, "TXT")));
  if (bbs::FileStatus s = board.conference_file.hold_record(conference); !s.ok()) return {s};
  RecordHold conference_hold(board.conference_file);
  // Opened under the record, at the first try, so that of two postings into
  // a conference without files one creates them and the other opens them.
  // One that cannot be opened stops the posting with nothing changed.
  if (!text.is_open()) {
    if (bbs::FileStatus s = bbs::open_conference_text(board, text, conference, "TXT"); !s.ok()) return {s};
    if (bbs::FileStatus s = bbs::open_header_file(board, conference); !s.ok()) return {s};
  }

  bbs::FileResult<std::int32_t> headers = board.header_file.record_count();
  if (!headers.ok()) return {headers.status};
  const std::int32_t slot = bbs::wrapping_add(headers.value, 1);
  if (!board.header_file.try_hold_record(slot)) return {{}, Busy::header};
  RecordHold header_hold(board.header_file);
  // A header appended before the hold was had: its record is not ours.
  if (bbs::FileResult<std::int32_t> now = board.header_file.record_count(); !now.ok() || now.value != headers.value)
    return {now.status, now.ok() ? Busy::header : Busy::nothing};

  auto refused = [&](int error) -> Tried {
    return {bbs::FileStatus::failure(bbs::FileFault::cannot_write, text_path, error)};
  };
  const std::int64_t end = bbs::file_length(text);
  if (end < 0) return refused(text.last_error);  // where the file ends is not known: nothing is written
  bbs::RegionLock onwards = bbs::RegionLock::onwards(text, end, bbs::LockWait::once);
  if (!onwards.held()) return {{}, Busy::text};
  bbs::RegionLock before(text, 0, end, bbs::LockWait::once);
  if (!before.held()) return {{}, Busy::text};
  // Appended to between the length and the locks: its end is elsewhere now.
  if (bbs::file_length(text) != end) return {{}, Busy::text};

  // One write, so that no reader ever sees half a text.
  errno = 0;
  long put = text.file.write_at(whole.data(), whole.size(), end);
  if (put != static_cast<long>(whole.size())) {
    int error = errno != 0 ? errno : ENOSPC;
    cut_back(text, end, whole);
    return refused(error);
  }
  before.release();

  bbs::FileResult<ConferenceUpdate> numbered = count_message_in_conference(board, conference);
  if (!numbered.ok()) {
    cut_back(text, end, whole);
    return {numbered.status};
  }
  run.conference_name = bbs::get_text(numbered.value.before, bbs::conference_record::kName,
                                      bbs::conference_record::kNameWidth);
  header.text_offset = static_cast<std::int32_t>(end);
  header.text_length = static_cast<std::int32_t>(whole.size());
  header.message_number = numbered.value.message_number;
  header.from_conference = numbered.value.flag_bit0;
  if (bbs::FileStatus written = write_header(board, slot, header); !written.ok()) {
    // No other writer can have taken a number while the record is held:
    // the counter goes back, and the number is not used up.
    bbs::FileStatus uncounted = uncount_message_in_conference(board, conference, numbered.value);
    cut_back(text, end, whole);
    return {uncounted.ok() ? written : uncounted};
  }
  return {bbs::FileStatus::success()};
}

// The text, the counter and the header of one posting, tried until its locks
// are had (see the lock order above), so that two writers never share a
// text offset, a message number or a header record.
bbs::FileStatus store_in_message_base(message::RunContext& run, const std::vector<std::string>& lines,
                                      const HeaderFields& header) {
  bbs::Board& board = run.board;
  int conference = run.values.conference_number;
  if (bbs::FileStatus s = bbs::open_conference_file(board); !s.ok()) return s;
  bbs::SharedStream text;
  std::string whole;
  for (const std::string& line : lines) whole += line;
  whole += '\0';
  int text_tries = 0;
  for (;;) {
    Tried tried = try_store(run, text, whole, header);
    if (tried.busy == Busy::nothing) {
      if (!tried.status.ok()) return tried.status;
      break;
    }
    const std::string busy_path =
        tried.busy == Busy::header
            ? board.header_file.path
            : bbs::upper_ascii(bbs::join_path(board.directory, bbs::conference_text_name(conference, "TXT")));
    auto stopped = [&] {
      bbs::lock_wait_ended(bbs::LockWaitEvent::Kind::interrupted);
      return bbs::FileStatus::failure(bbs::FileFault::interrupted, busy_path);
    };
    if (platform::interrupt_requested()) return stopped();
    // The wait is told as a record transfer's is: the header's record, or
    // the text file (its end and what lies before it).
    if (tried.busy == Busy::header) {
      const auto size = static_cast<std::int64_t>(board.header_file.record_size());
      bbs::FileResult<std::int32_t> headers = board.header_file.record_count();
      bbs::lock_wait_pausing(board.header_file.stream.file, headers.ok() ? headers.value * size : 0, size,
                             board.header_file.record_size());
    } else {
      bbs::lock_wait_pausing(text.file, 0, 0);
    }
    platform::pause_ms(bbs::kShareRetryPauseMs);
    if (platform::interrupt_requested()) return stopped();
    if (tried.busy == Busy::text && ++text_tries == bbs::kShareRetryCount) {
      bbs::lock_wait_ended(bbs::LockWaitEvent::Kind::gave_up);
      return bbs::FileStatus::failure(bbs::FileFault::cannot_write, busy_path);
    }
  }
  bbs::lock_wait_ended(bbs::LockWaitEvent::Kind::went_on);
  board.header_file.close();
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

  HeaderFields header;
  header.from_name = sender;
  header.to_name = recipient;
  header.subject = subject;
  header.date_time = bbs::date_text() + " " + bbs::time_text();
  header.private_message = run.values.private_flag == 1;
  if (bbs::FileStatus s = store_in_message_base(run, lines.value.lines, header); !s.ok()) return s;
  // Counted once it is in the base: a run that stops after this says it.
  ++run.posted_count;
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
