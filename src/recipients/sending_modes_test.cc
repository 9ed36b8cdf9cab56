// The sending modes in the test process: the progress rows of a level scan
// on a terminal (drawn at most about 30 times a second, but for every
// posting and for the last record scanned), and a broadcast list read in
// one pass that still finds a user added meanwhile.
#include "recipients/sending_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "platform/console.h"
#include "platform/pause.h"
#include "lock_holder.h"
#include "program_fixture.h"

namespace {

// The run's screen, keeping what the scan's events print at the progress
// rows' places.
class RecordingOutput final : public run::ScreenAndLog {
 public:
  struct Printed {
    int column, row;
    std::string text;
  };
  std::vector<Printed> printed;

  void print_at(int column, int row, const std::string& text) override { printed.push_back({column, row, text}); }
  void print_text_at(int column, int row, const std::string& text) override { print_at(column, row, text); }

  // The texts printed at (column, row), in order.
  std::vector<std::string> at(int column, int row) const {
    std::vector<std::string> texts;
    for (const Printed& p : printed)
      if (p.column == column && p.row == row) texts.push_back(p.text);
    return texts;
  }
};

std::int64_t g_now_ms = 0;
std::int64_t frozen_clock() { return g_now_ms; }
std::int64_t fast_clock() { return g_now_ms += 50; }

class ScanProgress : public program_fixture::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    use_board(testing_support::small_board(60));
    platform::console_set_terminal(true);
    scan.board.directory = bbs_dir();
    ASSERT_TRUE(bbsdata::open_data_files(scan.board).ok());
    request.sending_mode = recipients::SendingMode::LEVEL;
    request.match_level = 10;
    request.sender_name = "CARLA MENDES";
    for (const tools::SampleUser& user : board.users) matches += user.security_level == 10;
  }
  void TearDown() override {
    platform::set_monotonic_function(nullptr);
    ProgramTest::TearDown();
  }
  // Runs the scan; every posting is counted, nothing is written.
  void run_scan() {
    recipients::Poster count = [this](const posting::Letter&, const posting::UserRecord&) {
      ++scan.tallies.posted;
      return bbsdata::FileStatus::success();
    };
    ASSERT_FALSE(recipients::run_sending_mode(sending(), request, count).stops());
  }
  // A poster that notes each recipient with the name of the record loaded
  // for them.
  recipients::Poster recording_into(std::vector<std::string>& loaded) {
    return [&loaded](const posting::Letter& letter, const posting::UserRecord& record) {
      loaded.push_back(letter.recipient + "=" +
                       bbsdata::get_text(bbsdata::ConstBytes(record), bbsdata::user_record::kUserName,
                                         bbsdata::user_record::kUserNameWidth));
      return bbsdata::FileStatus::success();
    };
  }
  recipients::SendingRun sending() { return {scan.board, scan.setup, output, scan.tallies}; }
  RecordingOutput output;
  run::RunContext scan{output};
  int matches = 0;
};

TEST_F(ScanProgress, AFrozenClockDrawsTheFirstRecordEveryPostingAndTheLastRecord) {
  ASSERT_GT(matches, 1);
  ASSERT_NE(board.users.back().security_level, 10) << "the last record is drawn for being last";
  g_now_ms = 1000;
  platform::set_monotonic_function(frozen_clock);
  run_scan();
  const std::vector<std::string> numbers = output.at(71, 7);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(1 + matches + 1));
  EXPECT_EQ(numbers.back(), std::to_string(board.users.size()));
  EXPECT_EQ(output.at(71, 6).back(), std::to_string(matches));
  EXPECT_EQ(output.at(46, 12).back(), board.users.back().name);
}

TEST_F(ScanProgress, AClockThatMovesOnDrawsEveryRecord) {
  platform::set_monotonic_function(fast_clock);
  run_scan();
  const std::vector<std::string> numbers = output.at(71, 7);
  ASSERT_EQ(numbers.size(), board.users.size());
  for (std::size_t n = 0; n < numbers.size(); ++n) EXPECT_EQ(numbers[n], std::to_string(n + 1));
}

TEST_F(ScanProgress, WithoutATerminalNothingIsDrawn) {
  platform::console_set_terminal(false);
  run_scan();
  EXPECT_TRUE(output.at(71, 7).empty());
  EXPECT_EQ(scan.tallies.posted, matches);
}

TEST_F(ScanProgress, AListedUserAddedAfterThePassIsStillFound) {
  // The first posting's "node" adds a user at the end of USERS.DAT; the
  // list names them after a user of the board and a stranger.
  request.sending_mode = recipients::SendingMode::BROAD;
  request.broadcast_names = {"Ann Lee", "Nora Newcomer", "nora NEWCOMER", "Nobody Here"};
  const std::string users_path = board_path("MWORK\\USERS.DAT");
  std::vector<std::string> loaded;
  const recipients::Poster note = recording_into(loaded);
  recipients::Poster record_loaded = [&](const posting::Letter& letter, const posting::UserRecord& record) {
    bbsdata::FileStatus noted = note(letter, record);
    if (loaded.size() == 1) {
      std::string added(bbsdata::user_record::kSize, '\0');
      bbsdata::put_text(bbsdata::Bytes(reinterpret_cast<std::uint8_t*>(added.data()), added.size()),
                    bbsdata::user_record::kUserName, bbsdata::user_record::kUserNameWidth, "Nora Newcomer");
      testing_support::write_file(users_path, testing_support::read_file(users_path) + added);
    }
    return noted;
  };
  ASSERT_FALSE(recipients::run_sending_mode(sending(), request, record_loaded).stops());
  EXPECT_EQ(loaded, (std::vector<std::string>{"Ann Lee=Ann Lee", "Nora Newcomer=Nora Newcomer",
                                              "nora NEWCOMER=Nora Newcomer", "Nobody Here="}));
}

TEST_F(ScanProgress, AListWhoseRunOfRecordsAnotherNodeHoldsIsReadRecordByRecord) {
  // Record 5 stays locked through the 60 tries of the pass's run, and one
  // try more of the record itself.
  request.sending_mode = recipients::SendingMode::BROAD;
  request.broadcast_names = {board.users[6].name, board.users[2].name};
  testing_support::LockHolder node(board_path("MWORK\\USERS.DAT"), 4 * 1024, 1024);
  ASSERT_TRUE(node.locked());
  testing_support::PauseCounter::install(&node, 61);
  std::vector<std::string> loaded;
  ASSERT_FALSE(recipients::run_sending_mode(sending(), request, recording_into(loaded)).stops());
  EXPECT_EQ(testing_support::PauseCounter::pauses, 61);
  EXPECT_EQ(loaded, (std::vector<std::string>{board.users[6].name + "=" + board.users[6].name,
                                              board.users[2].name + "=" + board.users[2].name}));
}

}  // namespace
