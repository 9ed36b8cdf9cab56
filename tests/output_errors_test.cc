// Standard output that cannot take what a program writes (a full disk, a
// closed stream): every program says so on standard error and fails (varo,
// which posted everything, with its status of an incomplete report, and a
// warning in its log), and a
// closed standard output never lends its number to a file the program
// opens, so nothing meant for the screen lands in a board's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "run_harness.h"
#include "test_support.h"

namespace {

using testing_support::StdoutTarget;

struct Program {
  const char* name;
  std::vector<std::string> args;  // after the binary; board paths filled in per case
  int status;                     // with its output lost
};

TEST(OutputErrors, EveryProgramFailsWithOneLineWhenStandardOutputIsFullOrClosed) {
  for (StdoutTarget target : {StdoutTarget::full_device, StdoutTarget::closed}) {
    run_fixture::BoardRun run;
    run.write_message("Hello @FIRST@\r\n");
    ASSERT_EQ(run.varo("/T=ALL", 2).status, 0);  // something for the lister to show
    const std::string config = testing_support::read_file(run.path("VARO.CFG"));
    const std::string system = run.board_bytes("SYSDAT1.DAT");
    const std::string says = target == StdoutTarget::full_device
                                 ? ": error writing standard output: No space left on device\n"
                                 : ": standard output is closed: nothing could be shown\n";
    const Program programs[] = {
        {VARO_BINARY, {"/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, 3},
        {VARO_PREVIEW_BINARY, {"/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, 1},
        {VARO_LIST_BINARY, {run.bbs_dir(), "2"}, 1},
        {VARO_SAMPLEBOARD_BINARY, {run.path("new")}, 1},
        // a sound board whose report is lost: not 1, which says damage was found
        {VARO_CHECK_BINARY, {run.bbs_dir()}, 2},
    };
    for (const Program& p : programs) {
      SCOPED_TRACE(std::string(p.name) + (target == StdoutTarget::closed ? " closed" : " full"));
      std::vector<std::string> argv{p.name};
      argv.insert(argv.end(), p.args.begin(), p.args.end());
      auto result = testing_support::run_process_with_stdout(argv, run.dir.path(), target);
      EXPECT_EQ(result.status, p.status) << result.output;
      std::string program = std::string(p.name).substr(std::string(p.name).rfind('/') + 1);
      EXPECT_EQ(result.output, program + says);
    }
    // The run posted (it could not show it), and nothing it meant to show
    // went into a file it opened.
    EXPECT_EQ(run.messages(1).size(), 1u);
    EXPECT_EQ(run.messages(1)[0].lines[0], "Hello John");
    EXPECT_EQ(run.board_bytes("SYSDAT1.DAT").size(), system.size());
    EXPECT_EQ(testing_support::read_file(run.path("VARO.CFG")), config) << "the screen went into VARO.CFG";
    EXPECT_EQ(run.log().find("Thank you"), std::string::npos);
    EXPECT_NE(run.log().find("\r\nWarning : " + says.substr(2, says.size() - 3) +
                             ": the report on standard output is incomplete\r\n1 message posted"),
              std::string::npos)
        << run.log();
  }
}

// A disk that takes no more (the largest file the run may write): the log
// fails first, which no longer stops the run; the posting then fails on the
// board's own file, and the run says how many of how many it posted.
TEST(OutputErrors, ALogThatCannotTakeItsLinesDoesNotStopTheRunTheBoardsFullFileDoes) {
  run_fixture::BoardRun run;
  run.write_message("Hello\r\n");
  // The log has reached the largest file the run may write: every line fails.
  testing_support::write_file(run.path("varo.log"), "earlier run\r\n");
  harness::Run varo({VARO_BINARY, "/F=Carla_Mendes", "/T=ALL", "/S=Hello", "0", "1", "msg.txt"}, run.dir.path(),
                    {.file_size_limit = 13});
  auto result = varo.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("varo: error writing " + run.path("varo.log") + ": File too large\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Unable to write: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("varo: the run stopped part way: posted 0 of 1 messages\n"), std::string::npos)
      << result.output;
  EXPECT_TRUE(run.messages(1).empty());
  EXPECT_EQ(run.message(), "Hello\r\n");
}

}  // namespace
