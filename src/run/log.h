// The activity log varo.log in the start directory: a start line per run,
// an entry per posted message, a separator per completed run. The log is
// opened once a run, at its start line, and each piece is appended in one
// write at the file's end; it is closed after the last piece, or on the
// way out of a run that ends before.
#pragma once
#include <string>

#include "run/run_context.h"

namespace run {

// Makes the log writable (creating it when missing) and writes the start
// line; switches the log off, and says so on standard error, when it cannot
// be opened.
void open_log_at_start(RunContext& run);
// Appends a piece to the log at the settings' path; a log that was opened
// but could not take it is said on standard error, switched off and marked
// lost (log.lost), and the run goes on.
void append_to_log(const message::Settings& settings, LogState& log, const std::string& piece);
// Closes the log after a completed run's last piece; a close that fails
// (what was written may not have reached the file) ends the run with
// status 1, as a piece that could not be written does.
void close_log(const message::Settings& settings, LogState& log);
// The entry of one posting, names and subject with control bytes as caret
// pairs.
void log_message(const message::Settings& settings, LogState& log, const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text);

}  // namespace run
