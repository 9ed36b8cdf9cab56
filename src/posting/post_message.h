// Posting one message into the conference chosen on the command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/shared_file.h"
#include "message/run_context.h"

namespace posting {

// The line buffer of the text copy: a read takes at most 72 characters.
inline constexpr std::size_t kLineBufferSize = 73;
// One piece read from the message file as it is stored: its line feed
// removed, an empty line made one space, ended by a carriage return.
std::string stored_line(std::string piece);
// The lines the message text would store: pieces of at most 72 characters,
// at most 193 of them.
std::vector<std::string> read_stored_lines(bbs::SharedStream& message);
// The same lines from DOS text bytes held in memory.
std::vector<std::string> stored_lines_of(const std::string& dos_bytes);

// Posts one message of the run to the recipient, with the record in
// the board's user_file buffer standing for the recipient in the
// placeholders. A failure stops the posting where it was met; what was
// written before it is whole (a text without a header is referenced by
// nothing, a counter is raised or not).
bbs::FileStatus post_message(message::RunContext& run, const std::string& sender, const std::string& recipient,
                  const std::string& subject, const std::string& mode_text);

// The counters of the sender (messages posted) and of the recipient in the
// conference (messages waiting); names not in the indexes are skipped.
bbs::FileStatus update_user_counters(bbs::Board& board, const std::string& sender, const std::string& recipient,
                                     int conference);

}  // namespace posting
