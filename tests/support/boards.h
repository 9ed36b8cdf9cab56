// The sample boards the tests build: the program's own builder, with index
// files cut short so that a board is quick to write.
#pragma once
#include "tools/sample_board.h"

namespace testing_support {

// A board of the given number of users (0: the cast of a dozen) with small
// index files.
inline tools::SampleBoardOptions small_board(int users = 0) {
  tools::SampleBoardOptions options;
  options.user_count = users;
  options.full_size_index = false;
  return options;
}

}  // namespace testing_support
