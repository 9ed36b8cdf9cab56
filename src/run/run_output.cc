#include "run/run_output.h"

#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "run/errors.h"
#include "run/log.h"

namespace run {

void ScreenAndLog::print_at(int column, int row, const std::string& text) { run::print_at(column, row, text); }
void ScreenAndLog::print_text_at(int column, int row, const std::string& text) {
  run::print_text_at(column, row, text);
}
void ScreenAndLog::place_error(int column, int row, const std::string& text) { run::place_error(column, row, text); }
void ScreenAndLog::clear_screen() { run::clear_screen(); }
void ScreenAndLog::draw_header_screen() { run::draw_header_screen(run_->settings); }
void ScreenAndLog::show_title() { run::show_title(run_->values); }

void ScreenAndLog::log(const std::string& piece) {
  if (run_->settings.log_enabled) append_to_log(run_->settings, piece);
}

void ScreenAndLog::log_message(const std::string& sender, const std::string& recipient, const std::string& subject,
                               const std::string& mode_text) {
  if (run_->settings.log_enabled) run::log_message(run_->settings, sender, recipient, subject, mode_text);
}


void ScreenAndLog::print_plain(const std::string& text) { platform::write_stdout(text); }

void ScreenAndLog::warn(const std::string& text) {
  notice("warning: " + text);
  log("Warning : " + bbs::caret_text(text) + "\n");
}

void ScreenAndLog::notice(const std::string& text) {
  if (!platform::console_is_terminal()) {
    platform::write_stderr_line(text);
    return;
  }
  // The INFO row, blanked to its end first.
  print_at(12, 13, std::string(66, ' '));
  print_text_at(12, 13, text);
}

void Program::report_created_file(const bbs::CreatedFile& file) {
  const std::string text = created_file_text(file);
  platform::write_stderr_line(text);
  output.log(text + "\n");
}

void ScreenAndLog::end_plain_line() {
  if (!platform::console_is_terminal()) platform::write_stdout("\n");
}

}  // namespace run
