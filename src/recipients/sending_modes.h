// The sending modes: which user records are visited, who receives a
// message, under which name, and with which record loaded.
#pragma once
#include <functional>
#include <string>

#include "message/run_context.h"
#include "recipients/command_line.h"

namespace recipients {

// Receives every message a mode posts: the real posting, or a stand-in. A
// failure stops the mode.
using Poster = std::function<bbsdata::FileStatus(const std::string& sender, const std::string& recipient,
                                             const std::string& subject, const std::string& mode_text)>;

// The NUMERO range check: stops the run with its two placed lines when the
// number names no user record.
[[nodiscard]] message::Outcome check_target_user_number(message::RunContext& run, const RecipientRequest& request);
// Runs the chosen mode, posting each message into the board; stops between
// two records or postings when a signal asked the run to stop.
[[nodiscard]] message::Outcome run_sending_mode(message::RunContext& run, RecipientRequest& request);
// The same with another poster.
[[nodiscard]] message::Outcome run_sending_mode_with(message::RunContext& run, RecipientRequest& request,
                                                     const Poster& poster);

// The one test of whether a recipient is found, for the run's count and the
// preview's alike: the record loaded for the name carries it, or the BBS's
// indexes give the name a user (an alias does: the BBS shows the message to
// the user behind it, and the posting counts it as waiting for that user).
[[nodiscard]] bbsdata::FileResult<bool> recipient_found(bbsdata::Board& board, const std::string& name, bool record_loaded);

// Upper-cased copies compared byte for byte.
bool names_equal(const std::string& a, const std::string& b);

}  // namespace recipients
