// varo-list BBS_DIR CONF
// Prints every message of a conference, headers and text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/message_base.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: varo-list BBS_DIR CONF\n");
    return 2;
  }
  char* end = nullptr;
  long conference = std::strtol(argv[2], &end, 10);
  if (argv[1][0] == '\0' || end == argv[2] || *end != '\0' || conference < 1 || conference > 9999) {
    std::fprintf(stderr, "usage: varo-list BBS_DIR CONF\n");
    return 2;
  }
  auto messages = tools::read_message_base(argv[1], static_cast<int>(conference));
  if (messages.empty()) {
    std::printf("no messages\n");
    return 0;
  }
  for (const auto& message : messages) std::fputs(tools::format_message(message).c_str(), stdout);
  return 0;
}
