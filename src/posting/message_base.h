// Writes into a conference's message base: the conference record of
// MWORK\MCONF.DAT and the headers of MWORK\M%04d.HDR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/record_fields.h"

namespace posting {

struct ConferenceUpdate {
  std::int32_t message_number = 0;  // the counter after the posting's + 1
  bool flag_bit0 = false;
  std::vector<std::uint8_t> before;  // the record as read, to put back
};
// Raises the conference's message counter in the board's open conference_file,
// clears its flags from bit 8 and zeroes its reserved tail. A conference
// without a record is no_conference_record.
bbs::FileResult<ConferenceUpdate> count_message_in_conference(bbs::Board& board, int conference);
// Writes the record back as it was before count_message_in_conference, so
// that a posting that failed after it uses up no number.
bbs::FileStatus uncount_message_in_conference(bbs::Board& board, int conference, const ConferenceUpdate& update);

struct HeaderFields {
  std::string from_name, to_name, subject, date_time;
  std::int32_t text_offset = 0, text_length = 0, message_number = 0;
  bool from_conference = false;  // flag bit 0
  bool private_message = false;  // flag bit 2
};
// Fills a 1024-byte header record (names cut to 60 characters; hashes of
// the whole names).
void fill_header(bbs::Bytes record, const HeaderFields& fields);
// Writes the header as record n of the board's open header_file: the
// posting gives the record after the last whole header, which it holds.
bbs::FileStatus write_header(bbs::Board& board, std::int32_t n, const HeaderFields& fields);

}  // namespace posting
