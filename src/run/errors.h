// The screen and the error routines: the usage screen, the fatal error
// banner, the open-failure handler of the BBS files, and texts placed on the
// framed console screen.
#pragma once
#include <string>

#include "bbsdata/file_status.h"
#include "bbsdata/shared_file.h"
#include "message/message_file.h"
#include "run/outcome.h"
#include "run/run_context.h"

namespace run {

inline constexpr unsigned char kWindowAttribute = 0x17;  // light grey on blue
inline constexpr unsigned char kFrameAttribute = 0x07;   // light grey on black
inline constexpr unsigned char kBlankGlyph = 0xFF;

// Places the text at (column, row), written unchanged.
void print_at(int column, int row, const std::string& text);
// The same for data (names, subjects): control bytes show as glyphs and
// never act on the screen.
void print_text_at(int column, int row, const std::string& text);
// A text for standard output: as it is on a terminal; piped or in a file
// without its bells and other control bytes (line ends and tabs stay).
std::string for_stdout(const std::string& text);
// Places an error text; without a terminal it reaches standard output as
// plain text.
void place_error(int column, int row, const std::string& text);
// The one table of how a stop ends the run: its texts, and the status it
// returns (the caller ends the process with it). Status 255 each for the
// usage screen, the error line ("ERROR   : " at (2, 15) and the text
// behind it), the placed error, the plain text already shown, "Interrupted"
// and the "VARO Error !!" banner; for a failed BBS file, a directory that is
// no board shows its text on the error line (255) and any other failure its
// text where the screen's output stopped (1), as file_text does for every
// failure; 0 for an answered --help or --version. The console is closed
// where the screen was in use. The reason of a stop is also written to the
// log, as a "Warning : " line.
[[nodiscard]] int end_status(const RunContext& run, const Outcome& outcome);
// What a stop's "Warning : " line in the log says: its diagnostic, or what
// its kind tells; empty when nothing more is known, and for plain_text,
// whose stage logs its own reason.
std::string stop_reason(const Outcome& outcome);
// The reason as a "Warning : " line in the log, while the log is on.
void log_stop_reason(const RunContext& run, const std::string& reason);

// The one table of texts for a BBS file that failed: "Unable to open: ",
// "Unable to read: ", "Unable to write: ", "Interrupted while waiting for: "
// or "Unable to read conference record from: " and the path, the host's
// reason in brackets when one is known; "Not a usable board: " and what is
// missing for a directory that is no board.
std::string file_fault_text(const bbsdata::FileStatus& status);
bool is_unusable_board(const bbsdata::FileStatus& status);
// The line for standard error that follows it: what failed, the host path as
// resolved (in its own letter case, with slashes) and the host's reason.
std::string file_fault_diagnostic(const bbsdata::FileStatus& status);

// The text of a letter that could not be read: "Unable to open: PATH",
// "Unable to read: PATH" (the host's reason in brackets where one is
// shown), or "Interrupted: the run stops here".
std::string letter_refusal_text(const message::MessageFileRead& read);
// The line for standard error that follows it: where the letter was read
// from (standard input, or the host path of the file at path) and why.
std::string letter_refusal_diagnostic(const message::MessageFileRead& read, const std::string& path);

// The line that names a file the run created below the board and could
// not give the board's owner, group and mode: the host path, what it has,
// what the board's files have, and why.
std::string created_file_text(const bbsdata::CreatedFile& file);

// --help, -h and --version of a command that takes varo's arguments: the
// usage screen's text without the error banner and then the forms it does
// not show, or the command and the version, on standard output; answered
// (status 0). Goes on for any other argument.
[[nodiscard]] Outcome answer_help_or_version(const char* command, int argc, char** argv,
                                             const std::string& preface = {});

// Clears the screen, as "cls" does.
void clear_screen();
// The frame and the five labels.
void draw_header_screen(const message::Settings& settings);
// The title line and the version.
void show_title(const message::RunValues& values);
void closing_screen();

// What is said of a board directory where no byte-range lock works (its
// transfers go unlocked): which directory, and that the BBS must be stopped.
std::string board_without_locks_line(const std::string& directory);

}  // namespace run
