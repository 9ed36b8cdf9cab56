#include "run/log.h"

#include "bbsdata/texts.h"
#include "message/message_file.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

namespace run {

namespace {

std::string write_error_line(const std::string& log_path, int error_number) {
  return "error writing " + platform::resolve_path(log_path) + ": " + platform::error_text(error_number);
}

// A log that was opened but could not take the piece: said once, and the
// log is given up; the postings go on, and the run reports the loss at its
// end (a log that cannot be opened is skipped, as always).
void check_log_write(const message::Settings& settings, LogState& log, platform::AppendResult result, int error_number) {
  if (result != platform::AppendResult::not_written) return;
  platform::close_kept_append();
  platform::write_stderr_line(write_error_line(settings.log_path, error_number));
  log.enabled = false;
  log.lost = true;
}

}  // namespace

void open_log_at_start(RunContext& run) {
  const message::Settings& settings = run.setup.settings;
  LogState& log = run.log;
  message::RunValues& values = run.setup.values;
  // The message file may not be the log: it is refused once it is read,
  // and the start line must not have reached it before. Its path, resolved
  // here, is the one the run keeps.
  const bool letter_named = !values.message_file_arg.empty();
  platform::FileIdentity letter;
  if (letter_named) values.message_file_path = message::message_path_for(values, values.message_file_arg, letter);
  // A run that ends before its last piece closes the log on the way out;
  // a close that fails is said (the run's status is one of failure already).
  platform::set_kept_close_report(
      [](const std::string& path, int error) { platform::write_stderr_line(write_error_line(path, error)); });
  int error_number = 0;
  bool exists = true;
  // A log that can be written opens at once, and its open tells what it is;
  // any other goes the long way below.
  if (platform::open_kept_append(settings.log_path, false, &error_number)) {
    if (letter.same_as(platform::identity_of(settings.log_path))) {
      platform::close_kept_append();
      log.enabled = false;
      return;
    }
    if (platform::kept_append_read_only()) platform::clear_read_only(settings.log_path);
  } else {
    if (letter_named && platform::identity_of(settings.log_path).same_as(letter)) {
      log.enabled = false;
      return;
    }
    // A read-only log is made writable, but never through a symlink.
    exists = platform::clear_read_only(settings.log_path);
  }
  std::string line = "[ DATE : " + bbsdata::date_text() + " & TIME : " + bbsdata::time_text() + " ]\n";
  platform::AppendResult result =
      platform::append_dos_text(settings.log_path, line, !exists, &error_number, true);
  if (result == platform::AppendResult::not_opened) {
    // A log that cannot be opened is skipped, and said once.
    if (log.enabled)
      platform::write_stderr_line("no log kept: " + platform::resolve_path(settings.log_path) + ": " +
                                  platform::error_text(error_number));
    log.enabled = false;
  }
  if (!exists && result != platform::AppendResult::not_opened) log.created = true;
  check_log_write(settings, log, result, error_number);
}

void append_to_log(const message::Settings& settings, LogState& log, const std::string& piece) {
  int error_number = 0;
  platform::AppendResult result = platform::append_dos_text(settings.log_path, piece, false, &error_number, true);
  check_log_write(settings, log, result, error_number);
}

void close_log(const message::Settings& settings, LogState& log) {
  if (!platform::kept_append_open()) return;
  if (int error = platform::close_kept_append(); error != 0) {
    platform::write_stderr_line(write_error_line(settings.log_path, error));
    log.enabled = false;
    log.lost = true;
  }
}

void log_message(const message::Settings& settings, LogState& log, const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text) {
  append_to_log(settings, log, "\nMAIL FROM : " + bbsdata::caret_text(sender) + "\n     TO   : " + bbsdata::caret_text(recipient) +
                              "\nSUBJECT   : " + bbsdata::caret_text(subject) + "\nMODE      : " + mode_text + " \n");
}

}  // namespace run
