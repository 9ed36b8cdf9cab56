// Posting one message into the conference chosen on the command line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/shared_file.h"
#include "message/run_context.h"
#include "posting/message_base.h"

namespace posting {

// The counters a posting raises once its header is written.
enum class Counter { sender, waiting, system };

// Told as a posting goes: its header written under the number, then each
// counter as it is raised. Either may be empty.
struct PostingSteps {
  std::function<void(std::int32_t number)> header_written;
  std::function<void(Counter counter)> counter_raised;
};

// Posts one message of the run to the recipient, with the record in
// the board's user_file buffer standing for the recipient in the
// placeholders. A failure stops the posting where it was met; what was
// written before it is whole (a text without a header is referenced by
// nothing, a counter is raised or not).
bbsdata::FileStatus post_message(message::RunContext& run, const std::string& sender, const std::string& recipient,
                             const std::string& subject, const std::string& mode_text);
// The same into the given message base: the board's own is the one above.
bbsdata::FileStatus post_message(message::RunContext& run, MessageBase& base, const std::string& sender,
                             const std::string& recipient, const std::string& subject, const std::string& mode_text,
                             const PostingSteps* steps = nullptr);

// The counters of the sender (messages posted) and of the recipient in the
// conference (messages waiting); names not in the indexes are skipped.
bbsdata::FileStatus update_user_counters(bbsdata::Board& board, const std::string& sender, const std::string& recipient,
                                     int conference);
// The three counters one at a time: the sender's messages posted, the
// recipient's messages waiting in the conference (each skipped when the
// name is no user's), and the system record's messages today.
bbsdata::FileStatus raise_sender_count(bbsdata::Board& board, const std::string& sender);
bbsdata::FileStatus raise_waiting_count(bbsdata::Board& board, const std::string& recipient, int conference);
bbsdata::FileStatus raise_system_count(bbsdata::Board& board);

}  // namespace posting
