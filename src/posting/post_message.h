// Posting one message into the conference chosen on the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/record_fields.h"
#include "message/message_file.h"
#include "message/run_values.h"
#include "posting/message_base.h"
#include "posting/posting_events.h"

namespace posting {

// A user record as a value: the recipient's as the sending mode loaded it,
// or all zeros for a recipient who is no user of the board.
using UserRecord = std::vector<std::uint8_t>;
// The system record as a value: as the run read it at start-up, then as
// each posting's raise of the system's messages today read and raised it.
using SystemRecord = std::vector<std::uint8_t>;

// What the postings of a run add up, for the run's summary: the messages
// posted, the recipients no user was found for and the warnings (each
// said once a run). With them the system record as it was read last,
// whose values the next posting's placeholders take: the run puts the
// start-up's read here, and every posting leaves its own.
struct Tallies {
  std::int32_t posted = 0;
  std::int32_t not_found = 0;
  std::vector<std::string> warnings;
  SystemRecord system_record;
};

// Posts the letter, its text the run's prepared text expanded with the
// recipient's record and tallies.system_record, into the given message base, and reports its steps
// to events (started, header written, each counter, done). A failure stops the
// posting where it was met; what was written before it is whole (a text
// without a header is referenced by nothing, a counter is raised or not).
bbsdata::FileStatus post_message(bbsdata::Board& board, MessageBase& base, const message::RunSetup& setup,
                                 const message::PreparedText& text, const Letter& letter,
                                 const UserRecord& recipient, PostingEvents& events, Tallies& tallies);
// Which of a posting's counters are raised already.
struct CountersRaised {
  bool sender = false, waiting = false, system = false;
};
// Raises the letter's counters not raised yet, in their order, reporting
// each to events; stops at the first that fails. Each is a step of its own
// under its record's lock: the sender's messages posted, the recipient's
// messages waiting in the conference (a name not in the indexes, and a
// record that is not there, are skipped), and the system record's messages
// today, whose record as read and raised is left in system_record (which
// keeps its value when the record is not there).
bbsdata::FileStatus raise_counters(bbsdata::Board& board, const Letter& letter, int conference,
                                   SystemRecord& system_record, PostingEvents& events, CountersRaised done = {});

}  // namespace posting
