#include "run/log.h"

#include <cstdio>

#include "platform/dos_text.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "run/config.h"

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

void open_log_at_start() {
  bool exists = platform::clear_read_only(settings.log_path);
  std::string line = "[ DATE : " + date_text() + " & TIME : " + time_text() + " ]\n";
  if (!platform::append_dos_text(settings.log_path, line, !exists)) settings.log_enabled = false;
}

void append_to_log(const std::string& piece) {
  platform::append_dos_text(settings.log_path, piece, false);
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
