// The activity log varo.log in the start directory: a start line per run,
// an entry per posted message, a separator per completed run. Each piece is
// appended in one write through a handle opened just for it.
#pragma once
#include <string>

namespace run {

// Makes the log writable (creating it when missing) and writes the start
// line; switches the log off silently when it cannot be opened.
void open_log_at_start();
// Appends a piece when the log exists; a failure drops it silently.
void append_to_log(const std::string& piece);
// Callers' names and subjects as they go into the log: control bytes as
// caret pairs (ESC as ^[), so that they can neither break an entry's lines
// nor act on the terminal of whoever reads the log.
std::string log_text(const std::string& text);
void log_message(const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text);
inline constexpr const char* kLogSeparator = "                         -------------------\n";

// MM/DD/YY and HH:MM of the local clock.
std::string date_text();
std::string time_text();

}  // namespace run
