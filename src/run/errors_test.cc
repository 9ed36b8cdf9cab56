// The error routines and the header screen, in the test process: the fatal
// banner and the open-failure handler byte for byte with their statuses, the
// header screen cell by cell, and placed errors without a terminal. The
// usage screen is checked through the program itself in entry_test.cc.
#include "run/errors.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "program_fixture.h"
#include "run/config.h"

namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;
using program_fixture::stdout_to_stderr;

class ErrorRoutines : public program_fixture::ProgramTest {};

TEST_F(ErrorRoutines, FatalErrorShowsTheBannerAndTheCauseThenEnds255) {
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        program_fixture::end_if_stopped(ctx, run::Outcome::stop(run::Outcome::Kind::fatal, "Unable to Open: VARO.CFG"));
      },
      ExitedWithCode(255), Eq("\nVARO Error !!\n\nCause       : Unable to Open: VARO.CFG\n"));
}

TEST_F(ErrorRoutines, DataFatalHandlerShowsTheTextUnchangedThenEnds1) {
  const std::string text = "Unable to open: C:\\BBS\\MWORK\\100%s%d.DAT";
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        program_fixture::end_if_stopped(ctx, run::Outcome::stop(run::Outcome::Kind::file_text, text));
      },
      ExitedWithCode(1), Eq(text));
}

TEST_F(ErrorRoutines, PlacedErrorWithoutATerminalIsOnTheScreenAndOnStandardOutput) {
  run::place_error(2, 17, "Invalid conference number!\n\n\n\n\n\n");
  EXPECT_EQ(take_output(), "Invalid conference number!\n\n\n\n\n\n");
  const platform::TextScreen& screen = platform::console_screen();
  EXPECT_EQ(screen.row_text(17).substr(2, 26), "Invalid conference number!");
  // The trailing line feeds leave the output position, where the system
  // cursor goes when the console closes, six rows further down.
  EXPECT_EQ(screen.row(), 23);
  EXPECT_EQ(screen.column(), 0);
}

// What the header screen must hold: the frame on rows 1 and 18 and columns
// 1 and 79 in 07, blanks (FF) in 17 inside, the labels in 17, and the rest
// of the screen as the clear left it.
struct ExpectedScreen {
  platform::Cell cells[platform::kScreenRows][platform::kScreenColumns];
  ExpectedScreen() {
    for (int r = 1; r <= 18; ++r)
      for (int c = 1; c <= 79; ++c) {
        bool top = r == 1, bottom = r == 18, left = c == 1, right = c == 79;
        std::uint8_t ch = 0xFF, attribute = 0x17;
        if (top || bottom || left || right) {
          attribute = 0x07;
          ch = (top || bottom) ? 0xCD : 0xB3;
          if (top && left) ch = 0xD5;
          if (top && right) ch = 0xB8;
          if (bottom && left) ch = 0xD4;
          if (bottom && right) ch = 0xBE;
        }
        cells[r][c] = {ch, attribute};
      }
  }
  void place(int column, int row, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      cells[row][column + static_cast<int>(i)] = {static_cast<std::uint8_t>(text[i]), 0x17};
  }
};

void expect_screen(const ExpectedScreen& expected) {
  const platform::TextScreen& screen = platform::console_screen();
  for (int r = 0; r < platform::kScreenRows; ++r)
    for (int c = 0; c < platform::kScreenColumns; ++c) {
      const platform::Cell& got = screen.cell(r, c);
      const platform::Cell& want = expected.cells[r][c];
      EXPECT_TRUE(got.character == want.character && got.attribute == want.attribute)
          << "cell (" << c << ", " << r << "): " << std::hex << int(got.character) << "/" << int(got.attribute)
          << " instead of " << int(want.character) << "/" << int(want.attribute);
    }
}

TEST_F(ErrorRoutines, HeaderScreenIsTheFrameAndTheFiveLabelsInBothVideoModes) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "DIRECT" : "BIOS");
    platform::console_screen().clear();
    ctx.setup.settings.direct_video = direct;
    run::draw_header_screen(ctx.setup.settings);
    ExpectedScreen expected;
    expected.place(2, 8, "FROM    : ");
    expected.place(2, 9, "TO      : ");
    expected.place(2, 10, "SUBJECT : ");
    expected.place(2, 12, "WORK    : ");
    expected.place(2, 13, "INFO    : ");
    expect_screen(expected);

    run::show_title(ctx.setup.values);
    const std::string title = platform::console_screen().row_text(3).substr(25, 54);
    EXPECT_NE(title.find("VARO"), std::string::npos) << title;
    EXPECT_EQ(platform::console_screen().row_text(5).substr(35, 7), "v2.00b3");
    EXPECT_EQ(platform::console_screen().cell(5, 35).attribute, 0x17);
    EXPECT_EQ(take_output(), "") << "no terminal: nothing is rendered";
  }
}

}  // namespace
