// VARO.CFG: the program's settings, six bracketed statements in the start
// directory, plus optional [DRIVE_x=/host/dir] drive mappings.
#pragma once

#include "message/run_context.h"

namespace run {

// Reads VARO.CFG from the current directory into the run's settings; ends
// the run on its errors. A run that only looks passes false and leaves the
// log alone.
void read_config(message::RunContext& run, bool may_write_log = true);

}  // namespace run
