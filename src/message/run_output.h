// Where the layers below the driver show and log what they do.
#pragma once
#include <string>

namespace message {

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

}  // namespace message
