// What callers type reaches the program as data: names, aliases and cities
// in the user file, the upload name in Param1, subjects and names on the
// command line. With escape and other control bytes, percent signs, @ signs,
// dot-dot paths and fields without their closing 0, all of it must stay text:
// on the terminal, in the log, in the message base, and never a path.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "run/log.h"
#include "run_harness.h"

namespace {

using harness::read_file;
using harness::write_file;
namespace fs = std::filesystem;

const std::string kEscName = "Eve\x1b]0;PWNED\x07 %s%n%x";
const std::string kBackspaceName = "Bob\b\b\bXYZ";
const std::string kAlias = "@BOARDNAME@\x1b[6n";
const std::string kCity = "..\\..\\etc %p%p%p";

// Runs the program on a pseudo-terminal of 80 by 25, as a sysop's console:
// the status and everything the program sent to its terminal.
testing_support::ProcessResult run_on_terminal(const std::vector<std::string>& argv, const std::string& directory) {
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    testing_support::exec_in(argv, directory);
  }
  close(slave);
  return testing_support::collect_and_wait(master, pid);
}

std::set<std::string> paths_below(const std::string& directory) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    paths.insert(fs::relative(entry.path(), directory).string());
  return paths;
}

class HostileData : public ::testing::Test {
 protected:
  HostileData() : fixture(harness::small_board()) {
    std::vector<tools::SampleUser> users = fixture.board.users;
    users[1].name = kEscName;
    users[1].alias = kAlias;
    users[1].city = kCity;
    users[2].name = kBackspaceName;
    for (int i : {1, 2, 3}) users[static_cast<std::size_t>(i)].security_level = 77;
    tools::rewrite_users(fixture.board, users);
    // User 4: 200 bytes from the start of the record without a 0, over the
    // name, into the alias and the city.
    std::string all = read_file(fixture.file("MWORK\\USERS.DAT"));
    for (std::size_t i = 0; i < 200; ++i) all[3 * 1024 + i] = static_cast<char>('A' + i % 26);
    write_file(fixture.file("MWORK\\USERS.DAT"), all);
    start = fixture.start("node");
    write_file(start + "/letter.txt", "To @USER@ (@ALIAS@) of @CITY@.\r\nYour upload: @EXTRAFILE@\r\n%s%n%d\r\n");
  }

  std::vector<std::string> args(const std::string& param1) {
    std::vector<std::string> a = {VARO_BINARY, "/F=%s%n\x1b[6n_Mallory", "/L=77", "/S=%x%n\x1b]0;PWNED\x07@USER@",
                                  "0", "3", "letter.txt"};
    if (!param1.empty()) a.push_back(param1);
    return a;
  }

  harness::BoardFixture fixture;
  std::string start;
};

TEST_F(HostileData, TerminalShowsControlBytesAsGlyphsAndNothingIsInterpreted) {
  auto result = run_on_terminal(args(""), start);
  ASSERT_EQ(result.status, 0) << result.output;
  // None of the callers' sequences reaches the terminal as a sequence...
  EXPECT_EQ(result.output.find("\x1b]"), std::string::npos) << "an OSC sequence from the data";
  EXPECT_EQ(result.output.find("\x1b[6n"), std::string::npos) << "a terminal query from the data";
  EXPECT_EQ(result.output.find('\a'), std::string::npos) << "a bell from the data";
  // ...each control byte shows as its glyph, in place.
  EXPECT_NE(result.output.find("Eve←]0;PWNED• %s%n%x"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Bob◘◘◘XYZ"), std::string::npos) << "backspaces moved the cursor";
  EXPECT_NE(result.output.find("%s%n←[6n Mallory"), std::string::npos);
}

TEST_F(HostileData, HeadersLogAndTextsHoldTheBytesAsGivenWithinTheirFields) {
  auto result = harness::Run(args(""), start).wait();
  ASSERT_EQ(result.status, 0) << result.output;
  auto messages = tools::read_message_base(fixture.bbs(), 3);
  ASSERT_EQ(messages.size(), 3u);
  const std::string sender = "%s%n\x1b[6n Mallory";
  const std::string subject = "%x%n\x1b]0;PWNED\x07@USER@";  // no expansion in a subject
  const std::string long_name = [] {
    std::string s;
    for (std::size_t i = 0; i < 200; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  }();
  const std::string expected_to[] = {kEscName, kBackspaceName, long_name.substr(0, 60)};
  std::string headers = read_file(fixture.file("MWORK\\M0003.HDR"));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].from, sender);
    EXPECT_EQ(messages[i].to, expected_to[i]);
    EXPECT_EQ(messages[i].subject, subject);
    // Each text field keeps its closing 0 inside its 61 bytes.
    for (std::size_t end : {60u, 121u, 182u}) EXPECT_EQ(headers[i * 1024 + end], '\0') << end;
  }
  // The letter: the caller's texts as they are, the @ of an alias not taken for a placeholder's end.
  ASSERT_GE(messages[0].lines.size(), 3u);
  EXPECT_EQ(messages[0].lines[2], "%s%n%d");
  EXPECT_NE(messages[0].lines[0].find(kEscName), std::string::npos) << messages[0].lines[0];
  EXPECT_NE(messages[0].lines[0].find(kCity), std::string::npos) << messages[0].lines[0];
  EXPECT_EQ(messages[2].lines[0].find('\0'), std::string::npos);

  // The log holds the same texts with their control bytes as caret pairs:
  // nothing in it acts on the terminal of whoever reads it.
  std::string log = read_file(start + "/varo.log");
  EXPECT_NE(log.find("MAIL FROM : %s%n^[[6n Mallory\r\n     TO   : Eve^[]0;PWNED^G %s%n%x"
                     "\r\nSUBJECT   : %x%n^[]0;PWNED^G@USER@"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("     TO   : Eve^[]0;PWNED^G %s%n%x\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_NE(log.find("     TO   : " + long_name.substr(0, 60) + "\r\n"), std::string::npos);
}

TEST_F(HostileData, UploadNameIsTextAndNeverAPath) {
  struct Case {
    std::string param1;
    std::string shown;  // what @EXTRAFILE@ becomes
  };
  const std::vector<Case> cases = {
      {"C:\\UP\\..\\..\\..\\tmp\\Evil%s%n.TXT", "evil%s%n.txt"},
      {"..\\..\\..\\", ""},
      {"\\..", ".."},
      {"\\..\\..\\varo.cfg", "varo.cfg"},
      {"../../../../tmp/x", ""},  // no backslash: no upload name
      {"\\\x1b[6n%n", "\x1b[6n%n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param1);
    auto before = paths_below(fixture.dir.path());
    auto cfg = read_file(start + "/VARO.CFG");
    auto result = harness::Run(args(c.param1), start).wait();
    ASSERT_EQ(result.status, 0) << result.output;
    auto after = paths_below(fixture.dir.path());
    after.erase("node/varo.log");
    after.erase("node/varo.lck");
    after.erase("bbs/MWORK/M0003.HDR");  // the conference's files, made by the first posting
    after.erase("bbs/MWORK/M0003.TXT");
    before.erase("node/varo.log");
    before.erase("node/varo.lck");
    before.erase("bbs/MWORK/M0003.HDR");
    before.erase("bbs/MWORK/M0003.TXT");
    EXPECT_TRUE(after == before) << "a file appeared or went";
    EXPECT_EQ(read_file(start + "/VARO.CFG"), cfg);
    auto messages = tools::read_message_base(fixture.bbs(), 3);
    ASSERT_FALSE(messages.empty());
    const auto& lines = messages.back().lines;
    auto upload = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Your upload: ", 0) == 0; });
    ASSERT_NE(upload, lines.end());
    EXPECT_EQ(*upload, "Your upload: " + c.shown);
  }
  EXPECT_FALSE(fs::exists("/tmp/evil%s%n.txt"));
}

}  // namespace
