// A signal ends a lock wait at once, not at the end of the one-second pause
// it falls into: the real program waits for a user record that another
// process holds, and is signalled a fifth of the way into its second pause;
// it must be gone within about 200 ms (250 allowed for a busy machine).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "lock_holder.h"
#include "run_fixture.h"
#include "run_harness.h"

namespace {

TEST(SignalWait, SigintAndSigtermEndALockWaitAtOnce) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    run_fixture::BoardRun run;
    const std::string text = "Dear @FIRST@,\r\n";
    run.write_message(text);
    testing_support::LockHolder lock(run.board_path("MWORK\\USERS.DAT"), 1024, 1024);
    ASSERT_TRUE(lock.locked());
    auto started = std::chrono::steady_clock::now();
    harness::Run waiting({VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path());
    // The first try comes within milliseconds of the start, the second a
    // second later: here the second pause has some 800 ms to go.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1200));
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(waiting.pid(), signal), 0);
    auto ended = waiting.wait();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), 250) << "the run ended " << took.count() << " ms after the signal";
    EXPECT_EQ(ended.status, 1) << ended.output;
    EXPECT_NE(ended.output.find("Interrupted while waiting for: "), std::string::npos) << ended.output;
    EXPECT_EQ(run.message(), text);
    EXPECT_TRUE(run.messages(1).empty());
  }
}

// Outside a wait for another program's lock (here, the wait for another
// run's turn) a signal ends the run with status 255, and a caller reading
// standard error learns why, as the log does.
TEST(SignalWait, ASignalWhileTheRunWaitsItsTurnIsSaidOnStandardError) {
  run_fixture::BoardRun run;
  run.write_message("hi\r\n");
  testing_support::LockHolder turn(run.path("VARO.CFG"), off_t{1} << 40, 1);
  ASSERT_TRUE(turn.locked());
  harness::Run waiting({VARO_BINARY, "/F=Carla_Mendes", "/T=ALL", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(kill(waiting.pid(), SIGTERM), 0);
  auto ended = waiting.wait();
  EXPECT_EQ(ended.status, 255) << ended.output;
  EXPECT_NE(ended.output.find("varo: interrupted: the run stops here\n"), std::string::npos) << ended.output;
  EXPECT_NE(run.log().find("Warning : interrupted: the run stops here\r\n"), std::string::npos) << run.log();
  EXPECT_TRUE(run.messages(1).empty());
}

}  // namespace
