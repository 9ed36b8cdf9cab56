/*
 * Turns the way a run ended into what the user sees, what standard error and the log say, and the
 * status to end with. Outcome::of makes an Outcome from a stop, or a stage builds one itself;
 * end_status then writes the diagnostic, logs the reason and picks a helper that shows the text
 * and returns the status, leaving the exit to the caller. Failures of BBS files take their screen
 * text and their diagnostic from one table. draw_header_screen opens the console that the placed
 * texts are written on, and the endings that use that screen close it.
 */
#include "run/errors.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/version.h"
#include "platform/exit.h"
#include "bbsdata/texts.h"
#include "recipients/mode_table.h"
#include "run/exit_status.h"
#include "run/run_output.h"

namespace run {

namespace {

// The usage screen: its head, each sending mode's lines (the mode table's),
// and its foot.
constexpr const char* kUsageHead[] = {
    "Usage is : VARO  <From> <To> <Subject> <Private> <Conf> <File> [Param1]\n\n",
    "Where <From>    is </F=Fname_Lname>      the Sender's Name\n",
};
constexpr const char* kUsageFoot[] = {
    "      <Subject> is </S=subject>          the message subject\n",
    "      <Private> is the private flag to set (0/1)\n",
    "      <Conf>    is the conf number where to put message(s)\n",
    "      <File>    is the file's name to send\n",
    "      [Param1]  is OPTIONAL and MUST BE USED when using /T=@USER\n",
    "                   Used in UPLOAD.BAT to pass the file's name uploaded\n\n",
    "NOTE : You've to choose between sending using </T> or </L> or </B> !!\n",
    "       Any other use will stop the program\n",
};

// What --help adds after the usage screen: the forms the screen does not
// show, the modes' first.
constexpr const char* kHelpHead = "\nWhat the screen above does not show:\n\n";
constexpr const char* kHelpFoot[] = {
    "      <File>    or -                     the letter from standard input (a pipe\n",
    "                                         or a file; a file named - is ./-)\n",
    "      [Param1]  or NoCheck@              post the text as it is, placeholders\n",
    "                                         and all (any letter case)\n",
    "                Param1 may be left out with /T=@USER too; without it\n",
    "                   @EXTRAFILE@ is empty\n\n",
    "Options : -h, --help   this text\n",
    "          --version    the version\n",
};

// Shared by the usage error and --help, so both show the same screen. The middle part comes from
// the mode table in its own order, so a mode added there appears here without a change.
void write_usage_lines() {
  for (const char* line : kUsageHead) platform::write_stdout(line);
  for (const recipients::ModeRow& row : recipients::sending_mode_rows())
    for (const char* line : row.usage_lines) platform::write_stdout(line);
  for (const char* line : kUsageFoot) platform::write_stdout(line);
}

// Has to follow write_usage_lines, because its heading speaks of the screen above.
void write_help_lines() {
  platform::write_stdout(kHelpHead);
  for (const recipients::ModeRow& row : recipients::sending_mode_rows())
    for (const char* line : row.help_lines) platform::write_stdout(line);
  for (const char* line : kHelpFoot) platform::write_stdout(line);
}

// These 32 characters start at column 25 in show_title and end at column 56, about the middle of
// the frame's inner columns 2 to 78. A longer title needs a new start column.
constexpr const char* kTitleLine = "VARO * Mail Generator for TriBBS";

}  // namespace

// The arguments come column first, while console_move takes the row first; the swap happens here
// and in print_text_at.
void print_at(int column, int row, const std::string& text) {
  platform::console_move(row, column);
  platform::console_print(text);
}

// At column 12 there is room for 79 - 12 = 67 characters, columns 12 to 78. From column 79 on the
// room is 0; without the max a negative room would become a huge size and let the whole text
// through.
void print_text_at(int column, int row, const std::string& text) {
  // Data stays inside the window: what would run past its right edge
  // (column 78) is not shown.
  int room = std::max(0, 79 - column);
  platform::console_move(row, column);
  platform::console_print_text(text.substr(0, static_cast<std::size_t>(room)));
}

// Apart from line feeds and tabs, bytes below 0x20 and the byte 0x7F are dropped, carriage returns
// and escapes among them. Bytes from 0x80 up stay, so accented and UTF-8 text comes through whole.
std::string for_stdout(const std::string& text) {
  if (platform::console_is_terminal()) return text;
  std::string plain;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison with
    // 0x20, so they are compared as unsigned.
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7F) || c == '\n' || c == '\t') plain += c;
  }
  return plain;
}

// On a terminal the console shows the text itself, so the copy to standard output is made only
// without one; otherwise it would appear twice.
void place_error(int column, int row, const std::string& text) {
  print_at(column, row, text);
  if (!platform::console_is_terminal()) platform::write_stdout(for_stdout(text));
}

namespace {

// The rows of the table in end_status, each returning its status.
int end_after_placed_error() {
  // The error's text is on the screen already, so all that is left is to close the console and
  // give the status.
  platform::console_close();
  return kStatusRefused;
}

// The label is 10 characters long, so from column 2 it fills columns 2 to 11 and the text follows
// at column 12. The four line feeds move the output position from row 15 to row 19, just below the
// frame's last row 18, where the cursor is left when the console closes. Without a terminal the
// two pieces join into one line on standard output.
int stop_with_error_line(const std::string& text) {
  place_error(2, 15, "ERROR   : ");
  place_error(12, 15, text + "\n\n\n\n");
  return end_after_placed_error();
}

// Writes straight to standard output and leaves the console alone. The two bells sound on a
// terminal only, since for_stdout takes them out of piped output.
int show_usage(const message::RunValues& values) {
  platform::write_stdout(for_stdout("\nVARO Error !!\a\a\n"));
  platform::write_stdout("Version : " + values.version_text + "\n\n");
  write_usage_lines();
  return kStatusRefused;
}

// The cause goes through for_stdout as well, because it may quote data that holds control bytes.
int fatal_error(const std::string& cause) {
  platform::write_stdout(for_stdout("\nVARO Error !!\a\a"));
  platform::write_stdout(for_stdout("\n\nCause       : " + cause + "\n"));
  return kStatusRefused;
}

// The text appears where the console's output stopped, in plain colours.
int data_fatal_handler(const std::string& text) {
  // The rest bypasses the console, so the console is closed first. No line end is added: the text
  // goes out just as it was given.
  platform::console_close();
  platform::write_stdout(for_stdout(text));
  return kStatusFileFailed;
}

}  // namespace

// Acts only when the option is the sole argument, so argc is 2 with the program's name. A --help
// among the arguments of a mailing, for instance as part of a longer command line, goes on as
// ordinary input. The match is exact in letter case, and the preface is shown with the help but
// not with the version.
Outcome answer_help_or_version(const char* command, int argc, char** argv, const std::string& preface) {
  if (argc != 2) return Outcome::go_on();
  const std::string arg = argv[1];
  if (arg == "--version") {
    platform::write_stdout(std::string(command) + " " + platform::kVersionText + "\n");
    return Outcome::stop(Outcome::Kind::answered);
  }
  if (arg != "--help" && arg != "-h") return Outcome::go_on();
  platform::write_stdout(preface + "Version : " + platform::kVersionText + "\n\n");
  write_usage_lines();
  write_help_lines();
  return Outcome::stop(Outcome::Kind::answered);
}

namespace {

// What the run says of each failure: the design's text before the path
// (with the host's reason after it or not), and what the line on standard
// error says before the host path; whether the board is no board at all.
struct FaultWords {
  // The key of the row: words_for compares it with the fault in a status.
  bbsdata::FileFault fault;
  const char* text;
  // Rules the screen text only; file_fault_diagnostic adds the host's reason whenever the status
  // carries an error number.
  bool with_reason;
  const char* diagnostic;
  // Decides the ending of a file_fault: true puts the text on the framed error line with status
  // 255, false shows it after the console is closed with status 1.
  bool unusable_board;
};
// Both texts end in the blank or the words that the path is joined to directly. A new fault needs
// a row here, or its screen text and its diagnostic both come out empty.
constexpr FaultWords kFaultWords[] = {
    {bbsdata::FileFault::cannot_open, "Unable to open: ", true, "cannot open ", false},
    {bbsdata::FileFault::cannot_read, "Unable to read: ", true, "cannot read ", false},
    {bbsdata::FileFault::cannot_write, "Unable to write: ", true, "cannot write ", false},
    {bbsdata::FileFault::interrupted, "Interrupted while waiting for: ", false,
     "stopped while waiting for another process's lock on ", false},
    {bbsdata::FileFault::no_conference_record, "Unable to read conference record from: ", false,
     "no record of the conference in ", false},
    {bbsdata::FileFault::no_system_file, "Not a usable board: no ", false, "no system file: ", true},
    {bbsdata::FileFault::no_mwork_directory, "Not a usable board: no MWORK directory in ", false, "no MWORK directory in ",
     true},
    {bbsdata::FileFault::no_system_record, "Not a usable board: no system record in ", false, "no system record in ",
     true},
};

// Returns null for a fault without a row, which the callers must test for. The pointer leads into
// the constant table, so it stays valid.
const FaultWords* words_for(const bbsdata::FileStatus& status) {
  for (const FaultWords& words : kFaultWords)
    if (words.fault == status.fault) return &words;
  return nullptr;
}

}  // namespace

// Shows the path as the status holds it, while the diagnostic resolves it to the host path. A
// cannot_open with an error number gives "Unable to open: PATH (reason)"; with error 0 the
// brackets are left out.
std::string file_fault_text(const bbsdata::FileStatus& status) {
  const FaultWords* words = words_for(status);
  if (words == nullptr) return {};
  std::string text = words->text + status.path;
  if (words->with_reason && status.error != 0) text += " (" + platform::error_text(status.error) + ")";
  return text;
}

bool is_unusable_board(const bbsdata::FileStatus& status) {
  const FaultWords* words = words_for(status);
  return words != nullptr && words->unusable_board;
}

// For an interrupted wait the screen text leaves the host's reason out, but this line still gives
// it when the error number is not 0.
std::string file_fault_diagnostic(const bbsdata::FileStatus& status) {
  const FaultWords* words = words_for(status);
  if (words == nullptr) return {};
  std::string line = words->diagnostic + platform::resolve_path(status.path);
  if (status.error != 0) line += ": " + platform::error_text(status.error);
  return line;
}

// The path argument counts only for a letter from a file; for standard input it is ignored.
std::string letter_refusal_diagnostic(const message::MessageFileRead& read, const std::string& path) {
  const std::string from = read.standard_input ? std::string("from standard input") : platform::resolve_path(path);
  return "cannot read the letter " + from + ": " + read.reason;
}

std::string letter_refusal_text(const message::MessageFileRead& read) {
  using Refused = message::MessageFileRead::Refused;
  // A file's name is shown in capitals, while the name given for standard input is shown as it
  // stands.
  const std::string path = read.standard_input ? read.path : bbsdata::upper_ascii(read.path);
  const std::string reason = read.reason_shown ? " (" + read.reason + ")" : std::string();
  switch (read.refused) {
    case Refused::interrupted: return "Interrupted: the run stops here";
    case Refused::cannot_open: return "Unable to open: " + path + reason;
    case Refused::cannot_read: return "Unable to read: " + path + reason;
    // A letter that was not refused leaves the switch and yields an empty text.
    case Refused::none: break;
  }
  return {};
}

namespace {
// The mode is written in octal with at least four digits, so 0644 reads "0644". snprintf cuts a
// longer value to fit the buffer instead of running past it.
std::string owner_words(const platform::FileOwner& owner) {
  if (!owner.known) return "an owner the host cannot tell";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", owner.mode);
  return "uid " + std::to_string(owner.uid) + " gid " + std::to_string(owner.gid) + " mode " + mode;
}
}  // namespace

std::string created_file_text(const bbsdata::CreatedFile& file) {
  return "created " + platform::resolve_path(file.path) + " owned by " + owner_words(file.has) +
         "; the board's files have " + owner_words(file.wanted) +
         (file.error != 0 ? " (" + platform::error_text(file.error) + ")" : std::string());
}


void clear_screen() { platform::console_clear_screen(); }

// Opens the console, so it comes before any text is placed. The labels are 10 characters from
// column 2, which puts the values beside them at column 12; row 15 is left for the error line.
void draw_header_screen(const message::Settings& settings) {
  platform::console_open();
  // The corners are given row first: rows 1 to 18, columns 1 to 79. The frame covers the edge of
  // the same rectangle, so it is drawn after the fill, which would otherwise wipe it out.
  platform::console_fill_box(1, 1, 18, 79, kBlankGlyph, kWindowAttribute);
  platform::console_box(1, 1, 18, 79, 3, kFrameAttribute);
  // The labels, and the title placed later, are printed in the current attribute, so it is set to
  // the window's before them.
  platform::console_set_attribute(kWindowAttribute);
  if (!settings.direct_video) platform::console_use_bios();
  print_at(2, 8, "FROM    : ");
  print_at(2, 9, "TO      : ");
  print_at(2, 10, "SUBJECT : ");
  print_at(2, 12, "WORK    : ");
  print_at(2, 13, "INFO    : ");
}

void show_title(const message::RunValues& values) {
  print_at(25, 3, kTitleLine);
  print_at(35, 5, values.version_text);
}

void closing_screen() {
  clear_screen();
  platform::write_stdout("\n[ Thank you for using VARO ... ]\n\n");
}

// Each case copies only what its ending needs: the file for a file fault, the text for leftovers.
// The diagnostic is copied at the end for every reason except none, which returns early.
Outcome Outcome::of(const message::Stop& stop) {
  using Reason = message::Stop::Reason;
  Outcome outcome;
  switch (stop.reason) {
    case Reason::none: return outcome;
    case Reason::usage: outcome.kind = Kind::usage; break;
    case Reason::interrupted: outcome.kind = Kind::interrupted; break;
    case Reason::file_fault:
      outcome.kind = Kind::file_fault;
      outcome.file = stop.file;
      break;
    case Reason::refused: {
      // The refusal's event showed it: on the framed screen for a mode's,
      // on standard output (and in the log) for a form's.
      using Why = message::Refusal::Reason;
      // The kind decides whether end_status closes the console: placed_error does, while
      // plain_text just returns the status.
      const bool placed = stop.refusal.reason == Why::no_such_node || stop.refusal.reason == Why::no_such_user_number;
      outcome.kind = placed ? Kind::placed_error : Kind::plain_text;
      break;
    }
    case Reason::leftovers:
      outcome.kind = Kind::error_line;
      outcome.text = stop.text;
      break;
  }
  outcome.diagnostic = stop.diagnostic;
  return outcome;
}

// The order of the tests matters. Kinds that log for themselves are sorted out first, even if they
// carry a diagnostic; then a diagnostic wins over the words for the kind. A placed error without a
// diagnostic gives an empty reason, and so no line in the log.
std::string stop_reason(const Outcome& outcome) {
  using Kind = Outcome::Kind;
  // A stage that shows its own text logs its own reason; the banner and an
  // answer say all there is.
  if (outcome.kind == Kind::plain_text || outcome.kind == Kind::fatal || outcome.kind == Kind::answered) return {};
  if (!outcome.diagnostic.empty()) return outcome.diagnostic;
  switch (outcome.kind) {
    case Kind::usage: return "the command line is not one VARO takes";
    case Kind::error_line: return outcome.text;
    case Kind::interrupted: return "interrupted: the run stops here";
    case Kind::file_fault:
    case Kind::file_text: return file_fault_diagnostic(outcome.file);
    case Kind::go_on:
    case Kind::placed_error:
    case Kind::plain_text:
    case Kind::fatal:
    case Kind::answered: break;
  }
  return {};
}

// An empty reason is accepted and writes nothing, so the result of stop_reason can be passed on
// unchecked.
void log_stop_reason(const RunContext& run, const std::string& reason) {
  if (!reason.empty() && run.log.enabled) run.out.log("Warning : " + bbsdata::caret_text(reason) + "\n");
}

// Standard error and the log are served before the ending's own text, while the console may still
// be open. The status is only returned, so the caller must end the process with it.
int end_status(const RunContext& run, const Outcome& outcome) {
  using Kind = Outcome::Kind;
  if (!outcome.diagnostic.empty()) platform::write_stderr_line(outcome.diagnostic);
  if (outcome.stops()) log_stop_reason(run, stop_reason(outcome));
  switch (outcome.kind) {
    case Kind::go_on:
    case Kind::answered: return 0;
    case Kind::usage: return show_usage(run.setup.values);
    case Kind::error_line: return stop_with_error_line(outcome.text);
    case Kind::placed_error: return end_after_placed_error();
    case Kind::plain_text: return kStatusRefused;
    case Kind::interrupted:
      // A caller reading standard error learns why, as for any other stop.
      if (outcome.diagnostic.empty()) platform::write_stderr_line(stop_reason(outcome));
      return stop_with_error_line("Interrupted: the run stops here");
    case Kind::fatal: return fatal_error(outcome.text);
    case Kind::file_text:
      // A file_text comes in two forms. With a file that is ok the stage's own text is shown; with
      // a failed file the case falls through and the text comes from the fault table.
      if (outcome.file.ok()) return data_fatal_handler(outcome.text);
      [[fallthrough]];
    case Kind::file_fault:
      platform::write_stderr_line(file_fault_diagnostic(outcome.file));
      // The kind is tested again because file_text arrives here as well: for a directory that is
      // no board, file_fault ends with 255 on the error line, but file_text still ends with 1.
      if (outcome.kind == Kind::file_fault && is_unusable_board(outcome.file))
        return stop_with_error_line(file_fault_text(outcome.file));
      return data_fatal_handler(file_fault_text(outcome.file));
  }
  // Reached only by a kind that has no case above, which then counts as refused.
  return kStatusRefused;
}

std::string board_without_locks_line(const std::string& directory) {
  return "no byte-range lock works in " + platform::resolve_path(directory) +
         " (its file system gives none): VARO writes the board's files unlocked, so the BBS must not run while "
         "VARO posts; stop every node first";
}

}  // namespace run
