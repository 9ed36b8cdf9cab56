/*
 * Numbers a new message by raising its conference's counter on disk, and builds and stores the
 * message's header record. The counter step returns both the new number and the record as it was,
 * which the undo step writes back if the caller gives up the message. Both paths work in the
 * record buffers held by the board, so a call replaces whatever record was loaded there.
 */
#include "posting/message_base.h"

#include <algorithm>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_hash.h"

namespace posting {

namespace conf = bbs::conference_record;
namespace hdr = bbs::message_header;

bbs::FileResult<ConferenceUpdate> count_message_in_conference(bbs::Board& board, int conference) {
  bbs::RecordRead read = board.conference_file.read_record(conference);
  if (!read.status.ok()) return {read.status};
  if (!read.found)
    return {bbs::FileStatus::failure(bbs::FileFault::no_conference_record, board.conference_file.path)};
  ConferenceUpdate update;
  // The copy must be taken before the edits below, because uncount_message_in_conference restores
  // the whole record from it.
  update.before = board.conference_file.record;
  bbs::Bytes r = board.conference_file.bytes();
  bbs::put_i32(r, conf::kMessageCounter, bbs::wrapping_add(bbs::get_i32(r, conf::kMessageCounter), 1));
  bbs::clear_bits_from(r, conf::kConferenceFlags, conf::kConferenceFlagsKept, conf::kConferenceFlagsWidth);
  bbs::zero_bytes(r, conf::kReservedFrom, conf::kSize - 1);
  if (bbs::FileStatus written = board.conference_file.write_record(conference); !written.ok()) return {written};
  // The number is the counter after the increment: a stored 41 makes this message 42.
  update.message_number = bbs::get_i32(r, conf::kMessageCounter);
  update.flag_bit0 = bbs::get_bit(r, conf::kConferenceFlags, 0);
  return {bbs::FileStatus::success(), std::move(update)};
}

// Writes the saved record back without reading the current one, so any change made to that
// conference record since the count is overwritten too.
bbs::FileStatus uncount_message_in_conference(bbs::Board& board, int conference, const ConferenceUpdate& update) {
  board.conference_file.record = update.before;
  return board.conference_file.write_record(conference);
}

void fill_header(bbs::Bytes r, const HeaderFields& f) {
  // The buffer may still hold an earlier header; clearing it first keeps old bytes out of the new
  // one.
  std::fill(r.begin(), r.end(), std::uint8_t{0});
  bbs::put_text(r, hdr::kFromName, hdr::kNameWidth, f.from_name);
  bbs::put_text(r, hdr::kToName, hdr::kNameWidth, f.to_name);
  bbs::put_text(r, hdr::kSubject, hdr::kSubjectWidth, f.subject);
  bbs::put_text(r, hdr::kAuxText, hdr::kAuxTextWidth, "");
  bbs::put_text(r, hdr::kDateTime, hdr::kDateTimeWidth, f.date_time);
  bbs::put_i32(r, hdr::kTextOffset, f.text_offset);
  bbs::put_i32(r, hdr::kTextLength, f.text_length);
  bbs::put_i32(r, hdr::kMessageNumber, f.message_number);
  bbs::put_i32(r, hdr::kReserved2, 0);
  // The hashes are taken from the names as passed in, not from the text fields stored above.
  bbs::put_i32(r, hdr::kFromHash, bbs::name_hash(f.from_name));
  bbs::put_i32(r, hdr::kToHash, bbs::name_hash(f.to_name));
  bbs::set_bit(r, hdr::kHeaderFlags, hdr::kFlagFromConference, f.from_conference);
  bbs::set_bit(r, hdr::kHeaderFlags, hdr::kFlagPrivate, f.private_message);
  bbs::clear_bits_from(r, hdr::kHeaderFlags, hdr::kHeaderFlagsKept, hdr::kHeaderFlagsWidth);
  bbs::zero_bytes(r, hdr::kReservedFrom, hdr::kSize - 1);
}

bbs::FileStatus write_header(bbs::Board& board, std::int32_t n, const HeaderFields& fields) {
  fill_header(board.header_file.bytes(), fields);
  return board.header_file.write_record(n);
}

}  // namespace posting
