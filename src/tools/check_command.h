// varo-check BBS_DIR [CONF ...] [--repair] [--backup DIR] [--json]: checks a
// board's message bases and name indexes with the locks a posting takes,
// and with --repair makes the repairs that cannot lose a message.
#pragma once

namespace tools {

// The whole command; the status: 0 sound, 1 damage found (and not
// repaired), 2 the board cannot be read or bad arguments.
int check_main(int argc, char** argv);

}  // namespace tools
