// varo-preview: what a run with the same command line and configuration
// would post, without writing anything.
#pragma once

namespace tools {

// Takes VARO's command line; prints every message the run would post and a
// summary. Opens the BBS files for reading only, takes no lock longer than
// one transfer, writes nothing to the board, the log or the message file and
// creates no file.
[[noreturn]] void preview_main(int argc, char** argv);

}  // namespace tools
