// For tests that call the program's routines in the test process: a
// temporary start directory made current, optionally a sample board below
// it (bbs/) with a VARO.CFG for it, standard output captured, a fresh run
// context (with its board) and recipient request, and the seams of the host
// layer put back to the host's own before and after each test.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bbsdata/catalogue.h"
#include "bbsdata/record_file.h"
#include "bbsdata/shared_file.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "posting/post_message.h"
#include "posting/tribbs_message_base.h"
#include "recipients/command_line.h"
#include "run/errors.h"
#include "run/run_output.h"
#include "boards.h"
#include "test_support.h"
#include "tools/sample_board.h"

namespace program_fixture {

// What the program wrote to standard output since the last take_output.
inline std::string& captured_output() {
  static std::string bytes;
  return bytes;
}
inline void capture(const std::string& bytes) { captured_output() += bytes; }

// The seams a test installs (pauses, the clock, the terminal and the
// screen it captures) back to the host's own. The run's state is the
// fixture's fresh program, which also starts the host's state afresh.
inline void restore_seams() {
  platform::set_pause_function(nullptr);
  platform::set_clock_function(nullptr);
  platform::console_set_terminal(false);
  platform::console_screen().clear();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restore_seams();
    saved_directory_ = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ctx.setup.values.start_dir = dir.path();
    platform::set_stdout_sink(capture);
    captured_output().clear();
  }

  void TearDown() override {
    platform::set_stdout_sink(nullptr);
    captured_output().clear();
    restore_seams();
    if (::chdir(saved_directory_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_directory_;
  }

  // A sample board below bbs/ and a VARO.CFG for it in the start directory.
  void use_board(const tools::SampleBoardOptions& options = testing_support::small_board()) {
    board = tools::build_sample_board(bbs_dir(), options);
    config.tribbs_path = bbs_dir();
    tools::write_sample_config(dir.path(), config);
  }
  std::string bbs_dir() const { return dir / "bbs"; }
  // The host path of a BBS file named as the BBS spells it.
  std::string board_path(const std::string& bbs_name) const { return tools::board_file_path(bbs_dir(), bbs_name); }

  // Standard output since the last call.
  static std::string take_output() {
    platform::flush_stdout();
    std::string bytes;
    bytes.swap(captured_output());
    return bytes;
  }

  testing_support::TempDir dir;
  tools::SampleBoard board;
  tools::SampleConfig config;
  // The run under test: its context (with the program's screen and log)
  // and its recipient request.
  run::Program program;
  run::RunContext& ctx = program.context;
  recipients::RecipientRequest request;

 private:
  std::string saved_directory_;
};

// Posts one letter of the run as a sending mode hands it over, the record
// in the user file's buffer as the recipient's; into the board's own
// message base, or into the one given.
inline bbsdata::FileStatus post_loaded(run::RunContext& ctx, const std::string& sender, const std::string& recipient,
                                       const std::string& subject, const std::string& mode_text,
                                       posting::MessageBase* base = nullptr) {
  const posting::Letter letter{sender, recipient, subject, mode_text};
  const posting::UserRecord loaded = ctx.board.user_file.record;
  // The system record the start-up read, kept as the run keeps it.
  if (ctx.tallies.system_record.empty()) ctx.tallies.system_record = ctx.board.system_file.record;
  posting::TriBBSMessageBase board_base(ctx.board);
  return posting::post_message(ctx.board, base != nullptr ? *base : board_base, ctx.setup, ctx.letter, letter, loaded,
                               ctx.out, ctx.tallies);
}

// Ends the test process as the run ends for a stop, with its texts and
// status (for death tests); goes on otherwise.
inline void end_if_stopped(const run::RunContext& ctx, const run::Outcome& outcome) {
  if (outcome.stops()) platform::exit_program(run::end_status(ctx, outcome));
}
// The same for a stop of a stage below the run.
inline void end_if_stopped(const run::RunContext& ctx, const message::Stop& stop) {
  end_if_stopped(ctx, run::Outcome::of(stop));
}

// In a death test's child: standard output goes to standard error, where
// EXPECT_EXIT looks for it.
inline void stdout_to_stderr(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(2, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace program_fixture
