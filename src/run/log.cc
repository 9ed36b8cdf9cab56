#include "run/log.h"

#include <cstdio>

#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "run/config.h"
#include "run/entry.h"
#include "run/run_values.h"

namespace run {

namespace {
std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}
}  // namespace

std::string date_text() {
  platform::LocalTime now = platform::local_now();
  return two_digits(now.month) + "/" + two_digits(now.day) + "/" + two_digits(now.year % 100);
}

std::string time_text() {
  platform::LocalTime now = platform::local_now();
  return two_digits(now.hour) + ":" + two_digits(now.minute);
}

namespace {

// A log that was opened but could not take the piece: the run cannot keep
// its record and stops (a log that cannot be opened is skipped, as always).
void check_log_write(platform::AppendResult result, int error_number) {
  if (result != platform::AppendResult::not_written) return;
  platform::write_stderr_line("error writing " + platform::resolve_path(settings.log_path) + ": " +
                              platform::error_text(error_number));
  settings.log_enabled = false;
  platform::exit_program(1);
}

}  // namespace

void open_log_at_start() {
  // The message file may not be the log: it is refused once it is read,
  // and the start line must not have reached it before.
  if (!values.message_file_arg.empty() &&
      platform::identity_of(settings.log_path).same_as(platform::identity_of(message_path_for(values.message_file_arg))))
    return;
  bool exists = platform::clear_read_only(settings.log_path);
  std::string line = "[ DATE : " + date_text() + " & TIME : " + time_text() + " ]\n";
  int error_number = 0;
  platform::AppendResult result = platform::append_dos_text(settings.log_path, line, !exists, &error_number);
  if (result == platform::AppendResult::not_opened) settings.log_enabled = false;
  check_log_write(result, error_number);
}

void append_to_log(const std::string& piece) {
  int error_number = 0;
  check_log_write(platform::append_dos_text(settings.log_path, piece, false, &error_number), error_number);
}

std::string log_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

void log_message(const std::string& sender, const std::string& recipient,
                 const std::string& subject, const std::string& mode_text) {
  append_to_log("\nMAIL FROM : " + log_text(sender) + "\n     TO   : " + log_text(recipient) +
                "\nSUBJECT   : " + log_text(subject) + "\nMODE      : " + mode_text + " \n");
}

}  // namespace run
