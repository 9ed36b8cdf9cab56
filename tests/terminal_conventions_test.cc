// The program's screen in real terminals (tmux panes): NO_COLOR, TERM=dumb,
// and terminals smaller and larger than 80 by 25. The run is held with its
// frame up by a lock on SYSDAT1.DAT, which it waits for while it opens the
// BBS files, and released once the pane has been read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/message_base.h"
#include "tools/sample_board.h"

namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

std::string find_tmux() {
  for (const char* path : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// An exclusive lock on the whole of a file, as a BBS node would hold one
// (close-on-exec: a tmux server started meanwhile must not keep it).
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~FileLock() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The first n characters of a UTF-8 line.
std::string first_characters(const std::string& line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < line.size() && count < n; ++count) {
    ++i;
    while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
  }
  return line.substr(0, i);
}

std::size_t characters(const std::string& line) {
  std::size_t count = 0;
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

class TerminalConventions : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = find_tmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    tools::SampleBoardOptions options;
    options.full_size_index = false;
    board_ = tools::build_sample_board(dir_ / "bbs", options);
    testing_support::make_directory(start_);
    tools::SampleConfig config;
    config.tribbs_path = board_.directory;
    tools::write_sample_config(start_, config);
    write_file(start_ + "/letter.txt", "Hello @FIRST@.\r\n");
    write_file(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
    socket_ = "varo-terminal-" + std::to_string(getpid()) + "-" + std::to_string(++sessions_);
  }
  void TearDown() override {
    if (!tmux_.empty()) tmux({"kill-server"});
  }

  testing_support::ProcessResult tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {tmux_, "-L", socket_, "-f", dir_ / "tmux.conf"});
    return run_process(arguments, dir_.path());
  }

  // Starts varo in a detached pane of the size with the environment settings
  // ("NO_COLOR=1", "TERM=dumb"); its output also goes to a file.
  void start(int columns, int rows, const std::string& environment) {
    std::string command = "cd " + shell_quote(start_) + " && exec env " + environment + " " +
                          shell_quote(VARO_BINARY) + " /F=The_Sysop /T=ALL /S=News 0 1 letter.txt";
    auto result = tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-s",
                        "varo", "sh -c " + shell_quote(command)});
    ASSERT_EQ(result.status, 0) << result.output;
  }

  std::string capture(bool with_attributes) {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-t", "varo"};
    if (with_attributes) arguments.push_back("-e");
    return tmux(arguments).output;
  }

  bool pane_dead() { return tmux({"display-message", "-p", "-t", "varo", "#{pane_dead}"}).output == "1\n"; }

  // Waits until the pane shows the complete frame and stops changing.
  std::string wait_for_frame(bool with_attributes = false) {
    std::string last;
    for (int i = 0; i < 200; ++i) {
      std::string now = capture(with_attributes);
      if (now == last && now.find("INFO") != std::string::npos) return now;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no frame:\n" << last;
    return last;
  }

  void wait_for_end() {
    for (int i = 0; i < 200 && !pane_dead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pane_dead());
  }

  // The frame of an 80 by 25 pane, taken once as the reference.
  std::vector<std::string> reference_screen() {
    FileLock lock(board_.directory + "/SYSDAT1.DAT");
    EXPECT_TRUE(lock.locked());
    start(80, 25, "");
    auto screen = lines_of(wait_for_frame());
    lock.release();
    wait_for_end();
    tmux({"kill-session", "-t", "varo"});
    return screen;
  }

  static inline int sessions_ = 0;
  TempDir dir_;
  std::string start_ = dir_ / "start";
  tools::SampleBoard board_;
  std::string tmux_, socket_;
};

TEST_F(TerminalConventions, NoColorDrawsTheFrameWithoutColourCodes) {
  FileLock lock(board_.directory + "/SYSDAT1.DAT");
  ASSERT_TRUE(lock.locked());
  start(80, 25, "NO_COLOR=1");
  std::string screen = wait_for_frame(true);
  EXPECT_NE(screen.find("VARO * Mail Generator for TriBBS"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  lock.release();
  wait_for_end();

  // Without NO_COLOR the same frame has its colours: the check above can fail.
  tmux({"kill-session", "-t", "varo"});
  FileLock again(board_.directory + "/SYSDAT1.DAT");
  start(80, 25, "");
  EXPECT_NE(wait_for_frame(true).find("\x1b["), std::string::npos);
}

TEST_F(TerminalConventions, DumbTerminalGetsNoEscapeSequences) {
  // The pane's whole output stream, recorded from before the program starts.
  std::string stream = dir_ / "stream";
  std::string command = "read go; cd " + shell_quote(start_) + " && exec env TERM=dumb " + shell_quote(VARO_BINARY) +
                        " /F=The_Sysop /T=ALL /S=News 0 1 letter.txt";
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "varo", "sh -c " + shell_quote(command)}).status,
            0);
  ASSERT_EQ(tmux({"pipe-pane", "-o", "-t", "varo", "cat > " + shell_quote(stream)}).status, 0);
  tmux({"send-keys", "-t", "varo", "Enter"});
  wait_for_end();
  std::string output = read_file(stream);
  EXPECT_NE(output.find("Thank you for using VARO"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(capture(false).find("INFO"), std::string::npos);
  EXPECT_EQ(tools::read_message_base(board_.directory, 1).size(), 1u);
}

TEST_F(TerminalConventions, SmallPaneShowsTheRowsThatFitAndLargeOneTheScreenAtTopLeft) {
  const std::vector<std::string> reference = reference_screen();
  ASSERT_GE(reference.size(), 19u);

  struct Size {
    int columns, rows;
  };
  for (Size size : {Size{60, 20}, Size{100, 40}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    FileLock lock(board_.directory + "/SYSDAT1.DAT");
    ASSERT_TRUE(lock.locked());
    start(size.columns, size.rows, "");
    std::vector<std::string> screen = lines_of(wait_for_frame());
    lock.release();
    for (int row = 0; row < size.rows; ++row) {
      std::string expected = row < static_cast<int>(reference.size())
                                 ? first_characters(reference[static_cast<std::size_t>(row)],
                                                    static_cast<std::size_t>(size.columns))
                                 : "";
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
      std::string shown = row < static_cast<int>(screen.size()) ? screen[static_cast<std::size_t>(row)] : "";
      EXPECT_EQ(shown, expected) << "row " << row;
      EXPECT_LE(characters(shown), 80u);
    }
    wait_for_end();
    tmux({"kill-session", "-t", "varo"});
  }
}

}  // namespace
