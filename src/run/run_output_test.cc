// Where the run's screen puts the events of the layers below it: the
// posting's letter on the FROM, TO, SUBJECT and INFO rows, blanked when it
// is done, and the sending modes' refusals on their rows (and on standard
// output without a terminal).
#include "run/run_output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "program_fixture.h"

namespace {

class ScreenEvents : public program_fixture::ProgramTest {
 protected:
  static std::string at(int row, int column, std::size_t width) {
    return platform::console_screen().row_text(row).substr(static_cast<std::size_t>(column), width);
  }
  run::ScreenAndLog& screen = program.output;
};

TEST_F(ScreenEvents, APostingShowsItsLetterOnItsRowsAndBlanksThemWhenDone) {
  screen.posting_started({"Carla Mendes", "Ann Lee", "News of the week", "TO MODE"});
  EXPECT_EQ(at(8, 12, 13), "Carla Mendes ");
  EXPECT_EQ(at(9, 12, 8), "Ann Lee ");
  EXPECT_EQ(at(10, 12, 17), "News of the week ");
  EXPECT_EQ(at(13, 12, 35), "Match Request ... Now Sending Mail ");
  screen.header_written(12);
  screen.counter_raised(posting::Counter::sender_posted);
  screen.posting_done();
  for (int row : {8, 9, 10, 13}) EXPECT_EQ(at(row, 12, 34), std::string(34, ' ')) << "row " << row;
  EXPECT_EQ(take_output(), "") << "without a terminal a posting says nothing on standard output";
}

TEST_F(ScreenEvents, TheSendingModesRefusalsArePlacedOnTheirRowsAndOnStandardOutput) {
  using Reason = recipients::Refusal::Reason;
  struct Case {
    recipients::Refusal refusal;
    std::string row14, row15, output;
  } cases[] = {
      {{Reason::no_such_node, "07", {}, 7, {}}, "NODE_NUMBER 07 : no node 7 in MWORK\\WHOSON.DAT", "",
       "NODE_NUMBER 07 : no node 7 in MWORK\\WHOSON.DAT\n"},
      {{Reason::no_such_user_number, {}, {}, 99, {}}, "Error in /TO=#xxx parameter !",
       "xxx is greater than the total number of your users OR null ...",
       "Error in /TO=#xxx parameter !\nxxx is greater than the total number of your users OR null ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    platform::console_screen().clear();
    screen.refused(c.refusal);
    EXPECT_EQ(at(14, 2, c.row14.size() + 1), c.row14 + " ");
    EXPECT_EQ(at(15, 2, c.row15.size() + 1), c.row15 + " ");
    EXPECT_EQ(take_output(), c.output);
  }
}

}  // namespace
