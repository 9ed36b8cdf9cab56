// One run of the program as the layers below the driver see it: what the
// command line and VARO.CFG said, the message text once read, the postings
// made so far, and where screen and log output go. The driver makes one and
// passes it down by reference; nothing keeps a copy, so a test makes a fresh
// one and nothing needs resetting.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/catalogue.h"
#include "platform/host_file.h"
#include "platform/version.h"

namespace message {

// Capacities of the fixed fields; longer texts are cut with bbsdata::cut_text.
inline constexpr std::size_t kSubjectArgCapacity = 44;
inline constexpr std::size_t kUploadNameCapacity = 13;
// Host paths are not cut (a cut path names another file): a start directory
// or message file path longer than this is refused.
inline constexpr std::size_t kHostPathCapacity = 4095;

// The values the entry routine takes from the command line.
struct RunValues {
  std::string version_text = platform::kVersionText;
  std::string start_dir;           // the current directory at start (host path)
  std::string from_arg;            // raw sender form
  std::string to_arg;              // raw recipient form
  std::string subject_arg;         // raw subject form
  std::int16_t private_flag = 0;   // 1 when <Private> begins with the digit 1
  std::int16_t conference_number = 0;
  std::string conference_arg;      // <Conf> as given
  std::string message_file_arg;    // <File> as given
  std::string message_file_path;   // start_dir, a backslash, <File>
  bool no_check = false;           // Param1 "NoCheck@": no placeholder expansion
  std::string upload_name;         // Param1 after its last backslash, lower case
  bool upload_name_given = false;
};

inline constexpr std::size_t kNodeNumberCapacity = 3;
inline constexpr std::size_t kNoSignatureItemCapacity = 5;
inline constexpr int kNoSignatureSlots = 10;

// VARO.CFG: six bracketed statements in the start directory.
struct Settings {
  std::string bbs_path;           // TRIBBS_PATH
  std::string node_number_text;   // NODE_NUMBER, at most 3 characters
  bool direct_video = false;      // VIDEO_MODE DIRECT
  bool log_enabled = false;       // LOG_MODE ON, while the log can be written
  bool log_lost = false;          // a piece the log could not take: its record is incomplete
  std::string log_path;           // start_dir + "\varo.log"
  std::array<std::int16_t, kNoSignatureSlots> no_signature_confs{};
  int no_signature_count = 0;
};

// What the layers below the driver show on the framed screen and write to
// the activity log. The driver provides it; a test may provide its own.
class RunOutput {
 public:
  virtual ~RunOutput() = default;
  // The text at (column, row), written unchanged.
  virtual void print_at(int column, int row, const std::string& text) = 0;
  // The same for data (names, subjects): control bytes show as glyphs.
  virtual void print_text_at(int column, int row, const std::string& text) = 0;
  // An error text; without a terminal it reaches standard output as well.
  virtual void place_error(int column, int row, const std::string& text) = 0;
  // A line end on standard output when there is no terminal (after placed
  // errors that must end their line there).
  virtual void end_plain_line() = 0;
  virtual void clear_screen() = 0;
  // The frame and the five labels.
  virtual void draw_header_screen() = 0;
  // The title line and the version.
  virtual void show_title() = 0;
  // A piece appended to the log while the log is on.
  virtual void log(const std::string& piece) = 0;
  // The log entry of one posting.
  virtual void log_message(const std::string& sender, const std::string& recipient, const std::string& subject,
                           const std::string& mode_text) = 0;
  // Plain text on standard output (no screen).
  virtual void print_plain(const std::string& text) = 0;
  // A warning: the run goes on. On the screen's INFO row or standard error,
  // and in the log.
  virtual void warn(const std::string& text) = 0;
  // A notice for the sysop while the run waits: on the screen's INFO row,
  // or on standard error without a terminal.
  virtual void notice(const std::string& text) = 0;
};

// How a stage below the driver ended: it went on, or the run stops here,
// for the reason given. The driver turns a stop into its screen and status
// (one table, in run/errors.h); nothing below it ends the process.
struct Outcome {
  enum class Kind {
    go_on,
    usage,         // the usage screen, status 255
    error_line,    // "ERROR   : " and the text, status 255
    placed_error,  // the error texts are placed already: status 255
    plain_text,    // shown already on standard output: status 255
    interrupted,   // a signal asked the run to stop: "Interrupted", status 255
    file_fault,    // a BBS file failed: the run's text for it
  };
  Kind kind = Kind::go_on;
  std::string text;       // error_line: the text after "ERROR   : "
  bbsdata::FileStatus file;   // file_fault: which file, and what went wrong
  std::string diagnostic; // a line for standard error before the stop's own text

  bool stops() const { return kind != Kind::go_on; }
  static Outcome go_on() { return {}; }
  static Outcome stop(Kind kind, std::string text = {}) { return {kind, std::move(text), {}, {}}; }
  // Goes on when the file operation succeeded.
  static Outcome of(bbsdata::FileStatus status) {
    if (status.ok()) return {};
    return {Kind::file_fault, {}, std::move(status), {}};
  }
};

// Ends the log's record of a completed run (and of a broadcast list that
// could not be opened).
inline constexpr const char* kLogSeparator = "                         -------------------\n";

struct RunContext {
  explicit RunContext(RunOutput& output) : out(output) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  RunValues values;
  Settings settings;
  RunOutput& out;
  // The board's files, opened by the driver.
  bbsdata::Board board;
  // The message file as read: whether it is UTF-8 to be posted as code
  // page 437, and its signed text before expansion.
  bool convert_message_text = false;
  std::string prepared_text;
  // Messages posted so far, and recipients posted to who are no user of
  // the board (a /T= name nobody has, list names nobody has).
  std::int32_t posted_count = 0;
  std::int32_t recipients_not_found = 0;
  // The conference's name, as a posting read it with the record it numbers.
  std::string conference_name;
  // What the run changed in a text without stopping it, each said once.
  std::vector<std::string> warnings;
  // The start directory's turn, held to the end of the process: the file
  // that carries the lock, and the lock (given up before its file closes).
  platform::HostFile run_lock;
  std::string run_lock_name;
  platform::RegionLock run_turn;
  // VARO.CFG was read, but its open for writing was refused: the turn is
  // taken on varo.lck without trying it again.
  bool config_not_writable = false;
};

}  // namespace message
