// The activity log varo.log in the start directory: a start line per run,
// an entry per posted message, a separator per completed run. Each piece is
// appended in one write through a handle opened just for it.
#pragma once
#include <string>

#include "message/run_context.h"

namespace run {

// Makes the log writable (creating it when missing) and writes the start
// line; switches the log off, and says so on standard error, when it cannot
// be opened.
void open_log_at_start(message::RunContext& run);
// Appends a piece to the log at the settings' path; a log that was opened
// but could not take it is said on standard error, switched off and marked
// lost (log_lost), and the run goes on.
void append_to_log(message::Settings& settings, const std::string& piece);
// The entry of one posting, names and subject with control bytes as caret
// pairs.
void log_message(message::Settings& settings, const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text);

}  // namespace run
