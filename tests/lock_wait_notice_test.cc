// What the screen's INFO row says while a record is held by another
// program: nothing in the first 2 s, then which record of which file, and
// when the run goes on. The pauses are the test's own: the holder lets go
// after the n-th of them, and the row is read at each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_file.h"
#include "bbsdata/shared_file.h"
#include "lock_holder.h"
#include "platform/console.h"
#include "platform/pause.h"
#include "program_fixture.h"

namespace {

struct RowAtPauses {
  static inline std::vector<std::string> rows;
  static inline testing_support::LockHolder* holder = nullptr;
  static inline int release_after = 0;
  static void pause(unsigned) {
    rows.push_back(platform::console_screen().row_text(13).substr(12));
    if (static_cast<int>(rows.size()) == release_after) holder->release();
  }
};

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class WaitNotice : public program_fixture::ProgramTest {};

TEST_F(WaitNotice, InfoRowNamesTheHeldRecordAfterTwoSecondsAndTheEndOfTheWait) {
  use_board();
  bbsdata::detect_sharing(bbs_dir());
  platform::console_set_terminal(true);
  const std::string users = board_path("MWORK\\USERS.DAT");
  // Cut where the window ends.
  auto on_row = [](const std::string& text) { return text.substr(0, platform::kScreenColumns - 1 - 12); };
  // 60: let go in the last pause of a round, had at the first try of the next.
  for (int release_after : {1, 2, 3, 40, 60, 61}) {
    SCOPED_TRACE(release_after);
    platform::console_screen().clear();
    bbsdata::RecordFile file(bbsdata::user_record::kSize);
    ASSERT_TRUE(file.open(users).ok());
    testing_support::LockHolder holder(users, 2 * bbsdata::user_record::kSize, bbsdata::user_record::kSize);
    ASSERT_TRUE(holder.locked());
    RowAtPauses::rows.clear();
    RowAtPauses::holder = &holder;
    RowAtPauses::release_after = release_after;
    platform::set_pause_function(RowAtPauses::pause);
    bbsdata::RecordRead read = file.read_record(3);
    platform::set_pause_function(nullptr);
    ASSERT_TRUE(read.status.ok());
    EXPECT_TRUE(read.found);
    ASSERT_EQ(RowAtPauses::rows.size(), static_cast<std::size_t>(release_after));
    // Nothing before the pause after the first 2 s.
    for (std::size_t k = 0; k < RowAtPauses::rows.size() && k < 2; ++k)
      EXPECT_EQ(trimmed(RowAtPauses::rows[k]), "") << k;
    const std::string after = trimmed(platform::console_screen().row_text(13).substr(12));
    if (release_after <= 2) {
      EXPECT_EQ(after, "") << "a short wait says nothing";
      continue;
    }
    EXPECT_EQ(trimmed(RowAtPauses::rows[2]), on_row("waiting 2 s: another program holds record 3 of " + users));
    // Not said again before 30 s more.
    for (std::size_t k = 3; k < RowAtPauses::rows.size() && k < 32; ++k)
      EXPECT_EQ(RowAtPauses::rows[k], RowAtPauses::rows[2]) << k;
    if (release_after > 32) {
      EXPECT_EQ(trimmed(RowAtPauses::rows[32]), on_row("waiting 32 s: another program holds record 3 of " + users));
    }
    EXPECT_EQ(after, on_row("the run goes on after " + std::to_string(release_after) +
                            " s: another program let go of record 3 of " + users));
  }
}

}  // namespace
