// Program entry and the run driver.
#pragma once

namespace run {

// The whole run; returns only through the exit routines.
[[noreturn]] void varo_main(int argc, char** argv);
void run_driver();

}  // namespace run
