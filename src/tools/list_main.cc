// varo-list BBS_DIR CONF
// Prints every message of a conference, headers and text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/exit.h"
#include "tools/message_base.h"

int main(int argc, char** argv) {
  platform::guard_standard_streams("varo-list");
  if (argc != 3) {
    std::fprintf(stderr, "usage: varo-list BBS_DIR CONF\n");
    return platform::finish_stdout(2);
  }
  char* end = nullptr;
  long conference = std::strtol(argv[2], &end, 10);
  if (argv[1][0] == '\0' || end == argv[2] || *end != '\0' || conference < 1 || conference > 9999) {
    std::fprintf(stderr, "usage: varo-list BBS_DIR CONF\n");
    return platform::finish_stdout(2);
  }
  tools::MessageBase base = tools::load_message_base(argv[1], static_cast<int>(conference));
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
    damaged = damaged || !message.damage.empty();
  }
  // A damaged header is listed, and the run says so: varo-check tells more.
  return platform::finish_stdout(damaged ? 1 : 0);
}
