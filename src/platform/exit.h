// Program exit: every ending of the program closes what is still open of
// the program's own and flushes standard output.
#pragma once
#include <string>

namespace platform {

// Closes a file still kept open for appending (see close_kept_at_exit),
// flushes standard output and ends the process with the status.
[[noreturn]] void exit_program(int status);

// For tests and fuzz targets that must outlive an ending: when set, the
// handler is called with the status in place of ending the process, after
// the kept file is closed and standard output is flushed (it may throw).
// The next ending starts afresh. Should the handler return, the process
// ends.
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler);

// Standard output, written through one buffer shared with the screen renderer.
void write_stdout(const std::string& text);
void flush_stdout();
bool stdout_is_terminal();

// Called first by every program: a standard stream that is closed (">&-")
// gets /dev/null in its place, so that no file the program opens later can
// take its number and receive its output; SIGPIPE is ignored, so that a
// reader that went away is a write error (EPIPE), not a silent death. The
// name starts the program's messages on standard error.
void guard_standard_streams(const char* program_name);
// Whether standard input was closed when guard_standard_streams ran (what
// reads there now is /dev/null's nothing, not the caller's input).
bool stdin_closed_at_start();
// One line on standard error: "<program>: <text>".
void write_stderr_line(const std::string& text);
// Flushes standard output (this buffer and the C library's) and closes it;
// when anything written to it was lost, or it was closed from the start,
// says so on standard error and gives the lost-output status (1 unless set)
// in place of a status of 0 (any other status stands). exit_program does
// this itself.
int finish_stdout(int status);
void set_lost_output_status(int status);
// Flushes standard output and tells what was lost of it so far: the text of
// finish_stdout's line, or empty while nothing was lost.
std::string stdout_loss_text();

// Sends what write_stdout flushes to the function instead of file
// descriptor 1 (tests); nullptr restores standard output.
using StdoutSink = void (*)(const std::string& bytes);
void set_stdout_sink(StdoutSink sink);

}  // namespace platform

namespace platform {

// Ctrl-C, a hang-up or a termination request do not end the run at once:
// they are noted, and the run ends at its next safe point (between two
// record transfers or postings), through exit_program, so that no message
// is left half-written.
void catch_interrupts();
bool interrupt_requested();

}  // namespace platform
