// VARO.CFG: the program's settings, six bracketed statements in the start
// directory, plus optional [DRIVE_x=/host/dir] drive mappings.
#pragma once

#include "run/outcome.h"
#include "run/run_context.h"

namespace run {

// Reads VARO.CFG from the current directory into the run's settings; stops
// on its errors (the banner, or the statement's line shown already). A run
// that only looks passes false and leaves the log alone.
[[nodiscard]] Outcome read_config(RunContext& run, bool may_write_log = true);

// The board directory as the run names its files: TRIBBS_PATH, a relative
// one taken from the start directory (where a DOS program started it), so
// that it names the same directory before and after the run changes into it.
std::string board_directory(const RunContext& run);

}  // namespace run
