#include "posting/tribbs_message_base.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_hash.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/pause.h"

namespace posting {

namespace {

namespace conf = bbsdata::conference_record;
namespace hdr = bbsdata::message_header;

struct ConferenceUpdate {
  std::int32_t message_number = 0;  // the counter after the posting's + 1
  bool flag_bit0 = false;
  std::vector<std::uint8_t> before;  // the record as read, to put back
};

// Raises the conference's message counter in the board's open conference_file,
// clears its flags from bit 8 and zeroes its reserved tail. A conference
// without a record is no_conference_record.
bbsdata::FileResult<ConferenceUpdate> count_message_in_conference(bbsdata::Board& board, int conference) {
  bbsdata::RecordRead read = board.conference_file.read_record(conference);
  if (!read.status.ok()) return {read.status};
  if (!read.found)
    return {bbsdata::FileStatus::failure(bbsdata::FileFault::no_conference_record, board.conference_file.path)};
  ConferenceUpdate update;
  update.before = board.conference_file.record;
  bbsdata::Bytes r = board.conference_file.bytes();
  bbsdata::put_i32(r, conf::kMessageCounter, bbsdata::wrapping_add(bbsdata::get_i32(r, conf::kMessageCounter), 1));
  bbsdata::clear_bits_from(r, conf::kConferenceFlags, conf::kConferenceFlagsKept, conf::kConferenceFlagsWidth);
  bbsdata::zero_bytes(r, conf::kReservedFrom, conf::kSize - 1);
  if (bbsdata::FileStatus written = board.conference_file.write_record(conference); !written.ok()) return {written};
  update.message_number = bbsdata::get_i32(r, conf::kMessageCounter);
  update.flag_bit0 = bbsdata::get_bit(r, conf::kConferenceFlags, 0);
  return {bbsdata::FileStatus::success(), std::move(update)};
}

// Writes the record back as it was before count_message_in_conference, so
// that a posting that failed after it uses up no number.
bbsdata::FileStatus uncount_message_in_conference(bbsdata::Board& board, int conference, const ConferenceUpdate& update) {
  board.conference_file.record = update.before;
  return board.conference_file.write_record(conference);
}

// Where a header's text lies and what the base gives it.
struct HeaderPlace {
  std::int32_t text_offset = 0, text_length = 0, message_number = 0;
  bool from_conference = false;  // flag bit 0
};

// Fills a 1024-byte header record (names cut to 60 characters; hashes of
// the whole names; flag bit 2 for a private message).
void fill_header(bbsdata::Bytes r, const HeaderFields& f, const HeaderPlace& p) {
  std::fill(r.begin(), r.end(), std::uint8_t{0});
  bbsdata::put_text(r, hdr::kFromName, hdr::kNameWidth, f.from_name);
  bbsdata::put_text(r, hdr::kToName, hdr::kNameWidth, f.to_name);
  bbsdata::put_text(r, hdr::kSubject, hdr::kSubjectWidth, f.subject);
  bbsdata::put_text(r, hdr::kAuxText, hdr::kAuxTextWidth, "");
  bbsdata::put_text(r, hdr::kDateTime, hdr::kDateTimeWidth, f.date_time);
  bbsdata::put_i32(r, hdr::kTextOffset, p.text_offset);
  bbsdata::put_i32(r, hdr::kTextLength, p.text_length);
  bbsdata::put_i32(r, hdr::kMessageNumber, p.message_number);
  bbsdata::put_i32(r, hdr::kReserved2, 0);
  bbsdata::put_i32(r, hdr::kFromHash, bbsdata::name_hash(f.from_name));
  bbsdata::put_i32(r, hdr::kToHash, bbsdata::name_hash(f.to_name));
  bbsdata::set_bit(r, hdr::kHeaderFlags, hdr::kFlagFromConference, p.from_conference);
  bbsdata::set_bit(r, hdr::kHeaderFlags, hdr::kFlagPrivate, f.private_message);
  bbsdata::clear_bits_from(r, hdr::kHeaderFlags, hdr::kHeaderFlagsKept, hdr::kHeaderFlagsWidth);
  bbsdata::zero_bytes(r, hdr::kReservedFrom, hdr::kSize - 1);
}

// Writes the header as record n of the board's open header_file: the
// posting gives the record after the last whole header, which it holds.
bbsdata::FileStatus write_header(bbsdata::Board& board, std::int32_t n, const HeaderFields& fields, const HeaderPlace& place) {
  fill_header(board.header_file.bytes(), fields, place);
  return board.header_file.write_record(n);
}

// The locks of a posting, in the order they are taken:
//
//   1. the conference's record of MWORK\MCONF.DAT;
//   2. the record after the conference's last header in MWORK\M%04d.HDR,
//      where its header goes;
//   3. MWORK\M%04d.TXT, the whole file from its first byte onwards: its
//      end, behind which the text goes, and the bytes before it (which a
//      DOS writer locks to append, and a DOS reader to read).
//
// Then the file's end is read (under the lock nobody can move it), the text
// is written in one write, the bytes before the old end are let go, the
// counter is raised and the header written, and the rest is let go by
// closing the three files with their locks held (a close gives up the
// locks on its file): the text file's, the header's record, the
// conference's record, in that order. The sender's, the recipient's and the system record are raised
// afterwards (posting/post_message.cc), one at a time, with nothing else held.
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
  explicit RecordHold(bbsdata::RecordFile& file) : file_(file) {}
  ~RecordHold() { file_.release_record(); }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

 private:
  bbsdata::RecordFile& file_;
};

// The lock that was busy when a try gave way.
enum class Busy { nothing, header, text };

struct Tried {
  bbsdata::FileStatus status;
  Busy busy = Busy::nothing;
};

// Cuts the text file back to end, where this posting's text began, when
// every byte behind end is the start of the text written: the caller holds
// the file from end onwards. Without sharing nothing proves that no other
// writer appended, and the bytes stay.
void cut_back(bbsdata::SharedStream& text, std::int64_t end, const std::string& written) {
  if (!bbsdata::sharing_available()) return;
  std::int64_t length = bbsdata::file_length(text);
  if (length <= end || length - end > static_cast<std::int64_t>(written.size())) return;
  std::string behind(static_cast<std::size_t>(length - end), '\0');
  if (text.file.read_at(behind.data(), behind.size(), end) != static_cast<long>(behind.size())) return;
  if (written.compare(0, behind.size(), behind) != 0) return;
  text.file.truncate(end);
}

// The conference's text file as a failure names it.
std::string shown_text_path(const bbsdata::Board& board, int conference) {
  return bbsdata::upper_ascii(bbsdata::join_path(board.directory, bbsdata::conference_text_name(conference, "TXT")));
}

// One try of the posting's text, counter and header, with the locks taken
// as the order above says; busy when a lock could not be had at once, and
// then nothing was written.
Tried try_store(bbsdata::Board& board, int conference, bbsdata::SharedStream& text, const std::string& whole,
               const HeaderFields& header, PostedMessage& posted) {
  if (bbsdata::FileStatus s = board.conference_file.hold_record(conference); !s.ok()) return {s};
  RecordHold conference_hold(board.conference_file);
  // Opened under the record, at the first try, so that of two postings into
  // a conference without files one creates them and the other opens them.
  // One that cannot be opened stops the posting with nothing changed.
  if (!text.is_open()) {
    if (bbsdata::FileStatus s = bbsdata::open_conference_text(board, text, conference, "TXT"); !s.ok()) return {s};
    if (bbsdata::FileStatus s = bbsdata::open_header_file(board, conference); !s.ok()) return {s};
  }

  bbsdata::FileResult<std::int32_t> headers = board.header_file.record_count();
  if (!headers.ok()) return {headers.status};
  const std::int32_t slot = bbsdata::wrapping_add(headers.value, 1);
  if (!board.header_file.try_hold_record(slot)) return {{}, Busy::header};
  RecordHold header_hold(board.header_file);
  // A header appended before the hold was had: its record is not ours.
  if (bbsdata::FileResult<std::int32_t> now = board.header_file.record_count(); !now.ok() || now.value != headers.value)
    return {now.status, now.ok() ? Busy::header : Busy::nothing};

  auto refused = [&](int error) -> Tried {
    return {bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_write, shown_text_path(board, conference), error)};
  };
  // One lock of the whole text file from byte 0 onwards, where the posting
  // once took two, back to back: its end onwards, then the bytes before
  // the end. The one lock is refused exactly where one of the two was (any
  // byte another process holds lies before the end or behind it), and
  // holds the same bytes from the second of the two on, so no node is kept
  // from bytes that were free to it before: the only difference is the
  // moment between the two old calls, when the bytes before the end were
  // not held yet; a node that took some of them then made the posting's
  // second lock fail, and the posting gave way for a second. Now that node
  // meets the posting's lock, as it would a moment later in the old order,
  // and has its bytes at its next try. And the end is read under the lock,
  // where nobody can move it: no second look for an append in between.
  bbsdata::RegionLock locked = bbsdata::RegionLock::onwards(text, 0, bbsdata::LockWait::once);
  if (!locked.held()) return {{}, Busy::text};
  const std::int64_t end = bbsdata::file_length(text);
  if (end < 0) return refused(text.last_error);  // where the file ends is not known: nothing is written

  // One write, so that no reader ever sees half a text.
  errno = 0;
  long put = text.file.write_at(whole.data(), whole.size(), end);
  if (put != static_cast<long>(whole.size())) {
    int error = errno != 0 ? errno : ENOSPC;
    cut_back(text, end, whole);
    return refused(error);
  }
  // Readers of the older texts need not wait for the counter and the header.
  locked.release_before(end);

  bbsdata::FileResult<ConferenceUpdate> numbered = count_message_in_conference(board, conference);
  if (!numbered.ok()) {
    cut_back(text, end, whole);
    return {numbered.status};
  }
  HeaderPlace place;
  place.text_offset = static_cast<std::int32_t>(end);
  place.text_length = static_cast<std::int32_t>(whole.size());
  place.message_number = numbered.value.message_number;
  place.from_conference = numbered.value.flag_bit0;
  if (bbsdata::FileStatus written = write_header(board, slot, header, place); !written.ok()) {
    // No other writer can have taken a number while the record is held:
    // the counter goes back, and the number is not used up.
    bbsdata::FileStatus uncounted = uncount_message_in_conference(board, conference, numbered.value);
    cut_back(text, end, whole);
    return {uncounted.ok() ? written : uncounted};
  }
  posted.number = place.message_number;
  // The posting is whole. Each close gives up the locks on its file, in the
  // order they are let go of; the locks and holds above then unlock
  // nothing.
  text.close();
  board.header_file.close();
  board.conference_file.close();
  return {bbsdata::FileStatus::success()};
}

// The text, the counter and the header of one posting, tried until its locks
// are had (see the lock order above), so that two writers never share a
// text offset, a message number or a header record.
bbsdata::FileStatus store_in_message_base(bbsdata::Board& board, int conference, const std::vector<std::string>& lines,
                                      const HeaderFields& header, PostedMessage& posted) {
  if (bbsdata::FileStatus s = bbsdata::open_conference_file(board); !s.ok()) return s;
  bbsdata::SharedStream text;
  std::string whole;
  for (const std::string& line : lines) whole += line;
  whole += '\0';
  int text_tries = 0;
  for (;;) {
    Tried tried = try_store(board, conference, text, whole, header, posted);
    if (tried.busy == Busy::nothing) {
      if (!tried.status.ok()) return tried.status;
      break;
    }
    const std::string busy_path =
        tried.busy == Busy::header ? board.header_file.path : shown_text_path(board, conference);
    auto stopped = [&] {
      bbsdata::lock_wait_ended(bbsdata::LockWaitEvent::Kind::interrupted);
      return bbsdata::FileStatus::failure(bbsdata::FileFault::interrupted, busy_path);
    };
    if (platform::interrupt_requested()) return stopped();
    // The wait is told as a record transfer's is: the header's record, or
    // the text file (its end and what lies before it).
    if (tried.busy == Busy::header) {
      const auto size = static_cast<std::int64_t>(board.header_file.record_size());
      bbsdata::FileResult<std::int32_t> headers = board.header_file.record_count();
      bbsdata::lock_wait_pausing(board.header_file.stream.file, headers.ok() ? headers.value * size : 0, size,
                             board.header_file.record_size());
    } else {
      bbsdata::lock_wait_pausing(text.file, 0, 0);
    }
    platform::pause_ms(bbsdata::kShareRetryPauseMs);
    if (platform::interrupt_requested()) return stopped();
    if (tried.busy == Busy::text && ++text_tries == bbsdata::kShareRetryCount) {
      bbsdata::lock_wait_ended(bbsdata::LockWaitEvent::Kind::gave_up);
      return bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_write, busy_path);
    }
  }
  bbsdata::lock_wait_ended(bbsdata::LockWaitEvent::Kind::went_on);
  return bbsdata::FileStatus::success();
}

}  // namespace

bbsdata::FileResult<PostedMessage> TriBBSMessageBase::post(int conference, const std::vector<std::string>& lines,
                                                       const HeaderFields& header) {
  bbsdata::FileResult<PostedMessage> posted;
  posted.status = store_in_message_base(board_, conference, lines, header, posted.value);
  return posted;
}

bbsdata::FileResult<bool> TriBBSMessageBase::holds_whole_message(int conference, std::int32_t number) {
  const std::string header_path = bbsdata::join_path(board_.directory, bbsdata::header_file_name(conference));
  const std::string text_path = bbsdata::join_path(board_.directory, bbsdata::conference_text_name(conference, "TXT"));
  bbsdata::FileResult<bool> holds{bbsdata::FileStatus::success(), false};
  // Opening would create them: a conference without its files holds nothing.
  if (!platform::file_exists(header_path) || !platform::file_exists(text_path)) return holds;
  bbsdata::RecordFile headers(hdr::kSize);
  headers.read_only = true;
  if (holds.status = headers.open(header_path); !holds.ok()) return holds;
  bbsdata::FileResult<std::int32_t> count = headers.record_count();
  if (!count.ok()) return {count.status};
  // Numbers rise in record order: the search goes back from the last
  // header to the first one numbered below the number asked for.
  std::int32_t offset = -1, length = 0;
  for (std::int32_t n = count.value; n >= 1 && offset < 0; --n) {
    bbsdata::RecordRead read = headers.read_record(n);
    if (!read.status.ok()) return {read.status};
    if (!read.found) break;
    const std::int32_t found = bbsdata::get_i32(headers.bytes(), hdr::kMessageNumber);
    if (found < number) break;
    if (found != number) continue;
    offset = bbsdata::get_i32(headers.bytes(), hdr::kTextOffset);
    length = bbsdata::get_i32(headers.bytes(), hdr::kTextLength);
    if (offset < 0) return holds;
  }
  headers.close();
  if (offset < 0 || length < 1) return holds;
  bbsdata::SharedStream text;
  if (!bbsdata::open_shared(text, text_path, bbsdata::OpenMode::read))
    return {bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_open, text_path, text.last_error)};
  const std::int64_t end = bbsdata::file_length(text);
  if (end < 0) return {bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_read, text_path, text.last_error)};
  if (static_cast<std::int64_t>(offset) + length > end) return holds;
  // A whole text ends with its 0 byte and holds no other.
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (text.file.read_at(bytes.data(), bytes.size(), offset) != static_cast<long>(bytes.size()))
    return {bbsdata::FileStatus::failure(bbsdata::FileFault::cannot_read, text_path, errno)};
  holds.value = bytes.find('\0') == bytes.size() - 1;
  return holds;
}

}  // namespace posting
