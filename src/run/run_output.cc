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
void ScreenAndLog::draw_header_screen() { run::draw_header_screen(run_->setup.settings); }
void ScreenAndLog::show_title() { run::show_title(run_->setup.values); }

void ScreenAndLog::log(const std::string& piece) {
  if (run_->log.enabled) append_to_log(run_->setup.settings, run_->log, piece);
}

void ScreenAndLog::log_message(const std::string& sender, const std::string& recipient, const std::string& subject,
                               const std::string& mode_text) {
  if (run_->log.enabled) run::log_message(run_->setup.settings, run_->log, sender, recipient, subject, mode_text);
}


void ScreenAndLog::print_plain(const std::string& text) { platform::write_stdout(text); }

void ScreenAndLog::warn(const std::string& text) {
  notice("warning: " + text);
  log("Warning : " + bbsdata::caret_text(text) + "\n");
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

void Program::report_created_file(const bbsdata::CreatedFile& file) {
  const std::string text = created_file_text(file);
  platform::write_stderr_line(text);
  output.log(text + "\n");
}

namespace {

constexpr int kFirstWaitNotice = 2;    // seconds
constexpr int kWaitNoticeEvery = 30;  // seconds

// The bytes waited for and their file (host path): the record (or
// records) of a record file, the byte range of another, the file alone for
// a whole file.
std::string waited_for(const bbsdata::LockWaitEvent& event) {
  const std::string& path = event.host_path;
  const auto size = static_cast<std::int64_t>(event.record_size);
  if (size > 0 && event.length > 0 && event.start % size == 0 && event.length % size == 0) {
    const std::int64_t first = event.start / size + 1, last = (event.start + event.length) / size;
    return (first == last ? "record " + std::to_string(first)
                          : "records " + std::to_string(first) + "-" + std::to_string(last)) +
           " of " + path;
  }
  if (event.length > 0)
    return "bytes " + std::to_string(event.start) + "-" + std::to_string(event.start + event.length - 1) + " of " +
           path;
  if (event.start > 0) return path + " from byte " + std::to_string(event.start) + " on";
  return path;
}

}  // namespace

void Program::report_lock_wait(const bbsdata::LockWaitEvent& event) {
  using Kind = bbsdata::LockWaitEvent::Kind;
  const std::string seconds = std::to_string(event.seconds) + " s";
  switch (event.kind) {
    case Kind::waiting: {
      if (event.seconds < kFirstWaitNotice) return;
      if (wait_told_ && event.seconds < next_wait_notice_) return;
      const std::string text = "waiting " + seconds + ": another program holds " + waited_for(event);
      output.notice(text);
      if (!wait_told_) output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      wait_told_ = true;
      next_wait_notice_ = event.seconds + kWaitNoticeEvery;
      return;
    }
    case Kind::went_on: {
      if (!wait_told_) return;
      const std::string text = "the run goes on after " + seconds + ": another program let go of " + waited_for(event);
      output.notice(text);
      output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      break;
    }
    case Kind::gave_up: {
      const std::string text = "gave up after " + seconds + ": another program kept its lock on " + waited_for(event);
      output.notice(text);
      output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      break;
    }
    case Kind::interrupted: break;
  }
  wait_told_ = false;
}

void ScreenAndLog::end_plain_line() {
  if (!platform::console_is_terminal()) platform::write_stdout("\n");
}

}  // namespace run
