#include "run/log.h"

#include "bbsdata/texts.h"
#include "message/message_file.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

namespace run {

namespace {

// A log that was opened but could not take the piece: said once, and the
// log is given up; the postings go on, and the run reports the loss at its
// end (a log that cannot be opened is skipped, as always).
void check_log_write(message::Settings& settings, platform::AppendResult result, int error_number) {
  if (result != platform::AppendResult::not_written) return;
  platform::write_stderr_line("error writing " + platform::resolve_path(settings.log_path) + ": " +
                              platform::error_text(error_number));
  settings.log_enabled = false;
  settings.log_lost = true;
}

}  // namespace

void open_log_at_start(message::RunContext& run) {
  message::Settings& settings = run.settings;
  const message::RunValues& values = run.values;
  // The message file may not be the log: it is refused once it is read,
  // and the start line must not have reached it before.
  if (!values.message_file_arg.empty() &&
      platform::identity_of(settings.log_path)
          .same_as(platform::identity_of(message::message_path_for(values, values.message_file_arg)))) {
    settings.log_enabled = false;
    return;
  }
  // A read-only log is made writable, but never through a symlink.
  bool exists = platform::clear_read_only(settings.log_path);
  std::string line = "[ DATE : " + bbs::date_text() + " & TIME : " + bbs::time_text() + " ]\n";
  int error_number = 0;
  platform::AppendResult result = platform::append_dos_text(settings.log_path, line, !exists, &error_number);
  if (result == platform::AppendResult::not_opened) {
    // A log that cannot be opened is skipped, and said once.
    if (settings.log_enabled)
      platform::write_stderr_line("no log kept: " + platform::resolve_path(settings.log_path) + ": " +
                                  platform::error_text(error_number));
    settings.log_enabled = false;
  }
  check_log_write(settings, result, error_number);
}

void append_to_log(message::Settings& settings, const std::string& piece) {
  int error_number = 0;
  platform::AppendResult result = platform::append_dos_text(settings.log_path, piece, false, &error_number);
  check_log_write(settings, result, error_number);
}

void log_message(message::Settings& settings, const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text) {
  append_to_log(settings, "\nMAIL FROM : " + bbs::caret_text(sender) + "\n     TO   : " + bbs::caret_text(recipient) +
                              "\nSUBJECT   : " + bbs::caret_text(subject) + "\nMODE      : " + mode_text + " \n");
}

}  // namespace run
