// Program exit: routines registered here run in reverse order of
// registration on every ending of the program.
#pragma once
#include <string>

namespace platform {

using ExitRoutine = void (*)();
void register_exit_routine(ExitRoutine routine);
// Runs the exit routines (each once), flushes standard output and ends the
// process with the status.
[[noreturn]] void exit_program(int status);

// Standard output, written through one buffer shared with the screen renderer.
void write_stdout(const std::string& text);
void flush_stdout();
bool stdout_is_terminal();

// Sends what write_stdout flushes to the function instead of file
// descriptor 1 (tests); nullptr restores standard output.
using StdoutSink = void (*)(const std::string& bytes);
void set_stdout_sink(StdoutSink sink);

}  // namespace platform
