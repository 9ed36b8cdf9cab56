// The letter's stage of a run: the start directory's turn, what an
// interrupted run left beside the letter, and the letter read once.
#pragma once
#include "run/outcome.h"
#include "run/run_context.h"

namespace run {

// Takes the start directory's turn, settles what an interrupted run left
// beside the letter (message::settle_leftovers), reads the message file (a
// letter from standard input is read before the turn is taken, so that a
// slow writer never holds up the next run, and has no leftovers), prepares
// the signed text (the run's letter) and shows the title. Stops the run,
// with the message file untouched, when it cannot be read or is refused, or
// when the leftovers prove nothing.
[[nodiscard]] Outcome prepare_message_file(RunContext& run);

}  // namespace run
