// The program on a real terminal: a tmux pane of 80 by 25 cells, captured
// with its colours while a level scan runs, and every part of the screen
// checked at its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "lock_holder.h"
#include "run_fixture.h"

namespace {

using testing_support::run_process;

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

struct Cell {
  std::string glyph;  // one character, UTF-8
  int foreground = 39, background = 49;
};
using Screen = std::vector<std::vector<Cell>>;

// The output of capture-pane -p -e: SGR sequences between the characters,
// the colours carried on from cell to cell and from row to row.
Screen parse_capture(const std::string& capture) {
  Screen screen(1);
  int fg = 39, bg = 49;
  for (std::size_t i = 0; i < capture.size();) {
    unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      screen.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') {
        std::vector<int> params;
        std::stringstream list(capture.substr(i + 2, end - i - 2));
        std::string p;
        while (std::getline(list, p, ';')) params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
        if (params.empty()) params.push_back(0);
        for (std::size_t k = 0; k < params.size(); ++k) {
          int v = params[k];
          if (v == 0) fg = 39, bg = 49;
          else if ((v >= 30 && v <= 37) || v == 39) fg = v;
          else if ((v >= 40 && v <= 47) || v == 49) bg = v;
          else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            int colour = params[k + 2];
            if (colour < 8) (v == 38 ? fg : bg) = (v == 38 ? 30 : 40) + colour;
            k += 2;
          }
        }
      }
      i = end + 1;
    } else {
      std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      screen.back().push_back({capture.substr(i, length), fg, bg});
      i += length;
    }
  }
  return screen;
}

std::string text_at(const Screen& s, int row, int column, std::size_t length) {
  std::string text;
  for (std::size_t k = 0; k < length; ++k) {
    std::size_t col = static_cast<std::size_t>(column) + k;
    if (static_cast<std::size_t>(row) >= s.size() || col >= s[static_cast<std::size_t>(row)].size()) break;
    text += s[static_cast<std::size_t>(row)][col].glyph;
  }
  return text;
}

const Cell& cell(const Screen& s, int row, int column) {
  static const Cell none{"", -1, -1};
  if (static_cast<std::size_t>(row) >= s.size() ||
      static_cast<std::size_t>(column) >= s[static_cast<std::size_t>(row)].size())
    return none;
  return s[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

bool digits_at(const Screen& s, int row, int column) {
  std::string text = text_at(s, row, column, 6);
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

class Tmux {
 public:
  explicit Tmux(std::string program) : program_(std::move(program)), socket_("varo-test-" + std::to_string(getpid())) {}
  ~Tmux() { run({"kill-server"}); }
  testing_support::ProcessResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {program_, "-L", socket_, "-f", "/dev/null"});
    return run_process(args, "/");
  }

 private:
  std::string program_, socket_;
};

TEST(Terminal, FrameLabelsProgressRowsAndColoursDuringALevelScan) {
  std::string tmux_program = find_program("tmux");
  if (tmux_program.empty()) GTEST_SKIP() << "tmux is not installed";
  // Another node holds user record 300: the scan waits there (a second a
  // try), its progress rows on the screen.
  // The records read just before it carry names that would run past the
  // window's right edge, and the letter earns a warning that would too.
  run_fixture::BoardRun run(run_fixture::small_board(400));
  std::vector<tools::SampleUser> users = run.board.users;
  for (int n = 280; n < 300; ++n) users[static_cast<std::size_t>(n - 1)].name = "Maximilian Featherstonehaugh-Smythe " + std::to_string(n);
  tools::rewrite_users(run.board, users);
  run.write_message("Hello @FIRST@ @ANUNKNOWNKEYWORDHERE@\r\n");
  const std::string warning = "warning: line 1: unknown keyword @ANUNKNOWNKEYWORDHERE@ replaced by a blank";
  ASSERT_GT(warning.size(), 67u);
  testing_support::LockHolder node(run.board_path("MWORK\\USERS.DAT"), 299 * 1024, 1024);
  ASSERT_TRUE(node.locked());
  Tmux tmux(tmux_program);
  std::string command = "cd " + run.dir.path() + " && env -u NO_COLOR " + VARO_BINARY +
                        " /F=Carla_Mendes /L=20 /S=Hi 0 1 msg.txt; sleep 60";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-x", "80", "-y", "25", "-s", "varo", command}).status, 0);

  // A capture may fall between the clearing of a row and its new text:
  // the screen is taken once two captures in a row agree (the scan waits
  // at record 300, so it then stands still).
  Screen screen;
  bool scanning = false;
  std::string previous;
  for (int attempt = 0; attempt < 400 && !scanning; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto capture = tmux.run({"capture-pane", "-p", "-e", "-t", "varo"});
    if (capture.status != 0) continue;
    const bool steady = capture.output == previous;
    previous = capture.output;
    screen = parse_capture(capture.output);
    scanning = steady && text_at(screen, 12, 12, 34) == "Reading User Informations about : " &&
               text_at(screen, 7, 55, 16) == "User #        : " && digits_at(screen, 7, 71) &&
               text_at(screen, 6, 55, 16) == "User(s) found : " && digits_at(screen, 6, 71);
  }
  ASSERT_TRUE(scanning) << "no scan seen on the screen";

  // The frame: rows 1 and 18, columns 1 and 79.
  EXPECT_EQ(text_at(screen, 1, 1, 1), "╒");
  EXPECT_EQ(text_at(screen, 1, 2, 77), [] {
    std::string line;
    for (int i = 0; i < 77; ++i) line += "═";
    return line;
  }());
  EXPECT_EQ(text_at(screen, 1, 79, 1), "╕");
  EXPECT_EQ(text_at(screen, 18, 1, 1), "╘");
  EXPECT_EQ(text_at(screen, 18, 40, 1), "═");
  EXPECT_EQ(text_at(screen, 18, 79, 1), "╛");
  for (int row = 2; row <= 17; ++row) {
    EXPECT_EQ(text_at(screen, row, 1, 1), "│") << row;
    EXPECT_EQ(text_at(screen, row, 79, 1), "│") << row;
  }
  EXPECT_EQ(text_at(screen, 0, 0, 80).find_first_not_of(' '), std::string::npos);

  // The labels, the title and the version.
  EXPECT_EQ(text_at(screen, 8, 2, 10), "FROM    : ");
  EXPECT_EQ(text_at(screen, 9, 2, 10), "TO      : ");
  EXPECT_EQ(text_at(screen, 10, 2, 10), "SUBJECT : ");
  EXPECT_EQ(text_at(screen, 12, 2, 10), "WORK    : ");
  EXPECT_EQ(text_at(screen, 13, 2, 10), "INFO    : ");
  EXPECT_EQ(text_at(screen, 5, 35, 7), "v2.00b3");

  // The record being read: a name of the board, cut at the window's edge;
  // the warning on the INFO row (behind the first 34 columns each posting
  // blanks), cut there too.
  std::string name = text_at(screen, 12, 46, 33);
  bool of_the_board = false;
  for (const auto& user : run.board.users) of_the_board = of_the_board || user.name.substr(0, 33) == name;
  EXPECT_TRUE(of_the_board) << name;
  EXPECT_GT(name.find_last_not_of(' '), 30u) << "a long name is shown: " << name;
  EXPECT_EQ(text_at(screen, 13, 46, 33), warning.substr(34, 33));

  // Colours: the window light grey on blue, the frame light grey on black.
  for (auto [row, column] : {std::pair{8, 2}, {12, 12}, {12, 46}, {6, 55}, {7, 71}, {10, 40}, {17, 78}, {2, 2}}) {
    EXPECT_EQ(cell(screen, row, column).background, 44) << row << "," << column;
    EXPECT_EQ(cell(screen, row, column).foreground, 37) << row << "," << column;
  }
  for (auto [row, column] : {std::pair{1, 1}, {1, 40}, {18, 79}, {9, 1}, {9, 79}}) {
    EXPECT_EQ(cell(screen, row, column).background, 40) << row << "," << column;
    EXPECT_EQ(cell(screen, row, column).foreground, 37) << row << "," << column;
  }

  // After 2 s of waiting the INFO row says what for: the record, and the
  // file as the host names it, cut at the window's edge.
  const std::string notice = "waiting 2 s: another program holds record 300 of ";
  std::string info;
  for (int attempt = 0; attempt < 400 && info.rfind(notice, 0) != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto capture = tmux.run({"capture-pane", "-p", "-e", "-t", "varo"});
    if (capture.status == 0) info = text_at(parse_capture(capture.output), 13, 12, 67);
  }
  EXPECT_EQ(info, (notice + run.board_path("MWORK\\USERS.DAT")).substr(0, 67));

  // Closing the pane ends the run at its next safe point.
  tmux.run({"kill-server"});
  for (int i = 0; i < 200 && !run.temporaries_gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// What the run did with an interrupted run's files is said on the screen,
// which the run's closing clears: on a terminal it is said again after the
// closing line, where the sysop still reads it.
TEST(Terminal, WhatTheRunDidWithLeftoversStaysShownAfterItsClosingLine) {
  std::string tmux_program = find_program("tmux");
  if (tmux_program.empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string text = "Dear @FIRST@,\r\n";
  struct Case {
    const char* what;
    const char* owner_record;  // varofile.nam, when there is one
    const char* said;
  } cases[] = {
      {"a letter put back", nullptr, "Restored "},
      {"an owner record naming another file", "/elsewhere/msg.txt", "varofile.nam names /elsewhere/msg.txt, not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_fixture::BoardRun run;
    run.write_message(text + "By VARO v2.00b3 \r\n");
    testing_support::write_file(run.path("varofile.tmp"), text);
    if (c.owner_record != nullptr) testing_support::write_file(run.path("varofile.nam"), c.owner_record);
    Tmux tmux(tmux_program);
    std::string command = "cd " + run.dir.path() + " && " + VARO_BINARY +
                          " /F=Carla_Mendes /T=#2 /S=Hi 0 1 msg.txt; echo run-ended-$?; sleep 60";
    ASSERT_EQ(tmux.run({"new-session", "-d", "-x", "80", "-y", "25", "-s", "varo", command}).status, 0);
    std::string shown;
    for (int attempt = 0; attempt < 400 && shown.find("run-ended-") == std::string::npos; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      shown = tmux.run({"capture-pane", "-p", "-J", "-t", "varo"}).output;
    }
    ASSERT_NE(shown.find("run-ended-0"), std::string::npos) << shown;
    const std::size_t closing = shown.find("[ Thank you for using VARO ... ]");
    ASSERT_NE(closing, std::string::npos) << shown;
    EXPECT_NE(shown.find(c.said, closing), std::string::npos) << shown;
  }
}

}  // namespace
