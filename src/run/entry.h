// Program entry and the run driver.
#pragma once
#include <string>

#include "run/run_context.h"
#include "run/outcome.h"
#include "recipients/command_line.h"

namespace run {

// The whole run; ends the process with the run's status.
[[noreturn]] void varo_main(int argc, char** argv);
// The run from the command line to its end: every stage, and the status it
// ended with (after its texts, through end_status).
int varo_run(RunContext& run, int argc, char** argv);
// From the board's files to the summary; returns the run's status (see
// run/exit_status.h), after saying on standard error what it means, or the
// status of the stop that ended it.
int run_driver(RunContext& run, recipients::RecipientRequest& request);
// What the run did, in one line: "3 messages posted into conference 1; 1
// recipient not found among the users; 0 warnings". Shown after the
// closing line and written to the log before its separator.
std::string run_summary(RunContext& run);
// The whole command-line stage: clears the screen, parses the From, To and
// Subject forms, draws the header screen and prepares the message file.
[[nodiscard]] Outcome parse_recipient_arguments(RunContext& run, recipients::RecipientRequest& request);
// The seven command-line fields into the run's values.
// Stops with the banner for a message file path too long to be a host path.
[[nodiscard]] Outcome store_command_line(RunContext& run, int argc, char** argv);
// The conference number and, for /T=#, the user number; stops with the
// placed error when either names nothing.
[[nodiscard]] Outcome check_run_request(RunContext& run, const recipients::RecipientRequest& request);
// True when argc (the program's name included) is a count the run takes;
// otherwise says on standard error how many arguments were given and how
// many the program takes ("5 arguments given; VARO takes 6, ...").
bool argument_count_taken(int argc, const std::string& program);
// The start directory's turn-taking lock that could not be had, said once
// on standard error and in the log.
void say_lost_turn_lock(RunContext& run);

}  // namespace run
