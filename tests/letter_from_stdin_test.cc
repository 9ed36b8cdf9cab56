// "-" as <File>: the letter comes from standard input, read to its end
// before the run goes on, with the rules a letter file has (a byte-order
// mark and NUL bytes dropped); the start directory's leftovers and a file
// named "-" there play no part; a terminal, a closed standard input, or
// one of the run's own files there is refused. varo-preview reads it the
// same way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::write_file;

const std::string kSignature = "By VARO v2.00b3 ";

std::vector<std::string> command(const char* binary, const std::string& file = "-") {
  return {binary, "/F=Carla_Mendes", "/T=#2", "/S=Piped", "0", "1", file};
}

// The command with its standard input fed by a shell line ("cat x |",
// "< x"), run in the start directory.
ProcessResult run_fed(const BoardRun& run, const std::string& feed, const std::vector<std::string>& argv,
                      bool before = true) {
  const std::string exec = "exec \"$0\" \"$@\"";
  const std::string line = before ? feed + " " + exec : exec + " " + feed;
  std::vector<std::string> shell{"/bin/sh", "-c", line};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return testing_support::run_process(shell, run.dir.path());
}

// The command with a pseudo-terminal as its standard input; its output
// goes through a pipe.
ProcessResult run_with_terminal_input(const std::vector<std::string>& argv, const std::string& directory) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    close(out[0]);
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(slave);
    close(out[1]);
    alarm(20);  // a program that reads the terminal would wait for ever
    testing_support::exec_in(argv, directory);
  }
  close(slave);
  close(out[1]);
  ProcessResult result = testing_support::collect_and_wait(out[0], pid);
  close(master);
  return result;
}

TEST(LetterFromStandardInput, IsReadToItsEndAndPostedAsAFileWouldBe) {
  struct Case {
    const char* name;
    std::string feed;  // the shell's part that feeds standard input
    bool before;
  } cases[] = {
      {"a pipe whose writer pauses between two parts",
       "{ printf '\\357\\273\\277Dear @FIRST@,\\r\\n'; sleep 1; printf 'second\\000 part\\r\\n'; } |", true},
      {"a redirected file", "< letter.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    write_file(run.path("letter.txt"), "\xEF\xBB\xBF" "Dear @FIRST@,\r\nsecond" + std::string(1, '\0') + " part\r\n");
    // Neither a file named "-" nor what an interrupted run left beside a
    // letter file concerns a letter from standard input.
    write_file(run.path("-"), "the file named minus\r\n");
    write_file(run.path("varofile.tmp"), "half a co");
    const std::string expected[] = {"Dear John,", "second part", kSignature};

    auto preview = run_fed(run, c.feed, command(VARO_PREVIEW_BINARY), c.before);
    ASSERT_EQ(preview.status, 0) << preview.output;
    EXPECT_NE(preview.output.find("\n\nDear John,\nsecond part\n" + kSignature + "\n"), std::string::npos)
        << preview.output;

    auto result = run_fed(run, c.feed, command(VARO_BINARY), c.before);
    ASSERT_EQ(result.status, 0) << result.output;
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].lines, std::vector<std::string>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(read_file(run.path("-")), "the file named minus\r\n");
    EXPECT_EQ(read_file(run.path("varofile.tmp")), "half a co");
    EXPECT_EQ(run.log().find("varofile.tmp"), std::string::npos) << run.log();

    // The file named "-" is still reached as ./-.
    auto named = testing_support::run_process(command(VARO_BINARY, "./-"), run.dir.path());
    EXPECT_NE(named.output.find("varofile.tmp"), std::string::npos) << "a file's leftovers are settled: "
                                                                    << named.output;
  }
}

TEST(LetterFromStandardInput, ATerminalAClosedInputOrTheRunsOwnFileIsRefusedBeforeAnythingIsPosted) {
  for (const char* binary : {VARO_BINARY, VARO_PREVIEW_BINARY}) {
    SCOPED_TRACE(binary);
    BoardRun run;
    auto typed = run_with_terminal_input(command(binary), run.dir.path());
    EXPECT_EQ(typed.status, 255);
    EXPECT_NE(typed.output.find("Unable to read: standard input (a terminal: pipe or redirect the letter into the "
                                "run)"),
              std::string::npos)
        << typed.output;

    // A closed standard input is no letter (not an empty one).
    auto closed = run_fed(run, "<&-", command(binary), false);
    EXPECT_EQ(closed.status, 255);
    EXPECT_NE(closed.output.find("Unable to read: standard input (closed: pipe or redirect the letter into the run)"),
              std::string::npos)
        << closed.output;

    auto own = run_fed(run, "< VARO.CFG", command(binary), false);
    EXPECT_EQ(own.status, 255);
    EXPECT_NE(own.output.find("Unable to read: standard input (the same file as VARO.CFG)"), std::string::npos)
        << own.output;
    EXPECT_TRUE(run.messages(1).empty());
  }
  // The run says it on standard error too.
  BoardRun run;
  auto own = run_fed(run, "< VARO.CFG 2>&1 >/dev/null", command(VARO_BINARY), false);
  EXPECT_EQ(own.output, "varo: cannot read the letter from standard input: the same file as VARO.CFG\n");
}

// A stream that never ends (a device, a writer that never stops) is read
// until it passes the size a letter may have, and refused; the address
// space is bounded so that a run that reads on fails instead of taking the
// machine's memory (not under the address sanitizer, whose shadow memory
// takes more address space than that). A signal that stops such a read is
// tried in the standard input's own test.
#ifdef __SANITIZE_ADDRESS__
constexpr const char* kAddressSpaceBound = "";
#else
constexpr const char* kAddressSpaceBound = "ulimit -v 4000000; ";
#endif
TEST(LetterFromStandardInput, AnEndlessStreamIsRefusedOnceItPassesALettersSize) {
  BoardRun run;
  auto ended = run_fed(run, std::string(kAddressSpaceBound) + "exec </dev/zero;", command(VARO_BINARY));
  EXPECT_EQ(ended.status, 255) << ended.output;
  EXPECT_NE(ended.output.find("varo: cannot read the letter from standard input: more than 16777216 bytes, larger "
                              "than a letter may be\n"),
            std::string::npos)
      << ended.output;
  EXPECT_TRUE(run.messages(1).empty());
}

// A letter from a pipe whose writer is slow is read before the run takes
// its turn: meanwhile another run from the same start directory posts
// without waiting for it.
TEST(LetterFromStandardInput, IsReadBeforeTheRunTakesItsTurn) {
  BoardRun run;
  write_file(run.path("letter.txt"), "From a file\r\n");
  int feed[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  const std::string piped_output = run.path("piped.out");
  pid_t piped = fork();
  if (piped == 0) {
    int out = open(piped_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(feed[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    alarm(30);
    testing_support::exec_in(command(VARO_BINARY), run.dir.path());
  }
  close(feed[0]);
  // The piped run has read VARO.CFG (its start line is in the log) and
  // waits for its letter.
  for (int i = 0; i < 200 && run.log().find("[ DATE : ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto filed = testing_support::run_process(
      {VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=#3", "/S=Filed", "0", "1", "letter.txt"}, run.dir.path());
  EXPECT_EQ(filed.status, 0) << filed.output;
  EXPECT_EQ(filed.output.find("waits its turn"), std::string::npos) << filed.output;

  const std::string letter = "From a pipe\r\n";
  EXPECT_EQ(write(feed[1], letter.data(), letter.size()), static_cast<ssize_t>(letter.size()));
  close(feed[1]);
  int status = -1;
  ASSERT_EQ(waitpid(piped, &status, 0), piped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(piped_output);
  auto posted = run.messages(1);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].subject, "Filed");
  EXPECT_EQ(posted[1].subject, "Piped");
  EXPECT_EQ(posted[1].lines.front(), "From a pipe");
}

}  // namespace
