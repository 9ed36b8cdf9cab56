// varo-list BBS_DIR CONF
// Prints every message of a conference, headers and text.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/exit.h"
#include "platform/version.h"
#include "tools/message_base.h"

namespace {

constexpr const char* kUsage =
    "usage: varo-list BBS_DIR CONF\n"
    "Prints every message of conference CONF of the board in BBS_DIR: its header and its text.\n"
    "  -h, --help     this text\n"
    "      --version  the version\n"
    "Exit status: 0, 1 when a header is damaged or a file cannot be read, 2 for a wrong command line.\n";

// The usage text goes to stderr here, while --help prints the same text to stdout and ends with 0.
int usage_error() {
  std::fputs(kUsage, stderr);
  return platform::finish_stdout(2);
}

}  // namespace

int main(int argc, char** argv) {
  platform::guard_standard_streams("varo-list");
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
  // Each option ends the run on the first pass, so the code below is reached only when getopt_long
  // finds none.
  for (int opt; (opt = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (opt == 'h') {
      std::fputs(kUsage, stdout);
      return platform::finish_stdout(0);
    }
    if (opt == 'V') {
      std::printf("varo-list %s\n", platform::kVersionText);
      return platform::finish_stdout(0);
    }
    return usage_error();
  }
  if (argc - optind != 2) return usage_error();
  const char* directory = argv[optind];
  const char* number = argv[optind + 1];
  char* end = nullptr;
  long conference = std::strtol(number, &end, 10);
  // The end pointer refuses an empty number and trailing characters: 12x stops at the x. A number
  // too large for long comes back from strtol as LONG_MAX and fails the range test, which also
  // keeps the cast to int exact.
  if (directory[0] == '\0' || end == number || *end != '\0' || conference < 1 || conference > 9999)
    return usage_error();
  tools::MessageBase base = tools::load_message_base(directory, static_cast<int>(conference));
  // The error is tested before the empty list, because a failed load has no messages either and
  // would otherwise pass for an empty conference with status 0.
  if (!base.error.empty()) {
    platform::write_stderr_line(base.error);
    return platform::finish_stdout(1);
  }
  if (base.messages.empty()) {
    std::printf("no messages\n");
    return platform::finish_stdout(0);
  }
  bool damaged = false;
  for (const auto& message : base.messages) {
    std::fputs(tools::format_message(message).c_str(), stdout);
    // One damaged header decides the status of the whole run, and the messages after it are still
    // printed.
    damaged = damaged || !message.damage.empty();
  }
  // A damaged header is listed, and the run says so: varo-check tells more.
  return platform::finish_stdout(damaged ? 1 : 0);
}
