// Program entry and the run driver.
#pragma once

#include <string>

namespace run {

// The host path of <File>: relative to the start directory; a host or DOS
// absolute path is taken as it is.
std::string message_path_for(const std::string& file);

// The whole run; returns only through the exit routines.
[[noreturn]] void varo_main(int argc, char** argv);
void run_driver();
// The seven command-line fields into run::values.
void store_command_line(int argc, char** argv);
// The conference number and, for /T=#, the user number; ends the run with
// the placed error when either names nothing.
void check_run_request();

}  // namespace run
