// The sending modes: which user records are visited, who receives a
// message, under which name, and with which record loaded.
#pragma once
#include <string>

namespace recipients {

// Receives every message a mode posts: the real posting, or a stand-in.
using Poster = void (*)(const std::string& sender, const std::string& recipient,
                        const std::string& subject, const std::string& mode_text);

// The NUMERO range check: ends the run with its two placed lines when the
// number names no user record.
void check_target_user_number();
// Runs the chosen mode; checks first that the message file exists.
void run_sending_mode();
// The same with another poster and without the message file check.
void run_sending_mode_with(Poster poster);

// Upper-cased copies compared byte for byte.
bool names_equal(const std::string& a, const std::string& b);

}  // namespace recipients
