// The sending modes: which user records are visited, who receives a
// message, under which name, and with which record loaded.
#pragma once
#include <functional>
#include <string>

#include "message/stop.h"
#include "message/run_values.h"
#include "posting/post_message.h"
#include "recipients/sending_events.h"
#include "recipients/command_line.h"

namespace recipients {

// Receives every message a mode posts, with the recipient's record as the
// mode loaded it (all zeros for a recipient who is no user): the real
// posting, or a stand-in. A failure stops the mode.
using Poster = std::function<bbsdata::FileStatus(const posting::Letter& letter, const posting::UserRecord& recipient)>;

// What a sending mode works with besides its request: the board, the run's
// values, where it reports what it does, and the tallies it adds to (the
// recipients not found; the postings add theirs).
struct SendingRun {
  bbsdata::Board& board;
  const message::RunSetup& setup;
  SendingEvents& events;
  posting::Tallies& tallies;
};

// The NUMERO range check: refuses (no_such_user_number) when the number
// names no user record.
[[nodiscard]] message::Stop check_target_user_number(bbsdata::Board& board, SendingEvents& events,
                                                        const RecipientRequest& request);
// Runs the chosen mode, handing each message to the poster; stops between
// two records or postings when a signal asked the run to stop.
[[nodiscard]] message::Stop run_sending_mode(const SendingRun& run, RecipientRequest& request, const Poster& poster);

// The one test of whether a recipient is found, for the run's count and the
// preview's alike: the record loaded for the name carries it, or the BBS's
// indexes give the name a user (an alias does: the BBS shows the message to
// the user behind it, and the posting counts it as waiting for that user).
[[nodiscard]] bbsdata::FileResult<bool> recipient_found(bbsdata::Board& board, const std::string& name, bool record_loaded);

// Upper-cased copies compared byte for byte.
bool names_equal(const std::string& a, const std::string& b);

}  // namespace recipients
