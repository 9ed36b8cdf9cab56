// cmake --install of the build tree: the five commands in bin/, their manual
// pages in share/man/man1/, pages that the man tools read without warnings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "message/templates.h"
#include "platform/version.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;

// The per-command tests all loop over this list, so a name added here also needs an installed
// executable, a gzipped page and an entry under SEE ALSO in each other page.
const char* const kCommands[] = {"varo", "varo-preview", "varo-list", "varo-sampleboard", "varo-check"};

// Looks in three fixed directories, not in PATH, and returns the first executable match; an empty
// string means the tool is absent, which callers must test for.
std::string find_tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// One install serves the whole suite: the tests share the tree under prefix_ and only read it, so
// their order does not matter.
class Installed : public ::testing::Test {
 protected:
  // A failed install is only recorded here; SetUp turns it into a failure of each test, with the
  // install's own output as the message.
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    auto result = run_process({VARO_CMAKE_COMMAND, "--install", VARO_BUILD_DIR, "--prefix", prefix_->path()},
                              prefix_->path());
    install_output_ = new std::string(result.output);
    install_status_ = result.status;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete install_output_;
  }
  void SetUp() override { ASSERT_EQ(install_status_, 0) << *install_output_; }
  static std::string path(const std::string& relative) { return *prefix_ / relative; }
  // An installed manual page, gzipped as Debian ships it, unpacked.
  static std::string man_page(const std::string& command) {
    // The path travels as the script's $0 argument, quoted, so the shell never parses it as script
    // text. A failed unpacking is recorded without stopping the caller, which still gets whatever
    // was printed.
    auto unpacked = run_process({"/bin/sh", "-c", "gzip -dc \"$0\"", path("share/man/man1/" + command + ".1.gz")},
                                prefix_->path());
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    return unpacked.output;
  }

  static TempDir* prefix_;
  static std::string* install_output_;
  static int install_status_;
};
TempDir* Installed::prefix_ = nullptr;
std::string* Installed::install_output_ = nullptr;
// Starts nonzero so that SetUp cannot take an install that never ran for a successful one.
int Installed::install_status_ = -1;

TEST_F(Installed, PutsTheCommandsInBinAndTheirPagesInMan1) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    struct stat info {};
    ASSERT_EQ(stat(path(std::string("bin/") + command).c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(man_page(command).empty());
  }
  // The installed program is the program: without arguments it shows its
  // usage and refuses.
  auto usage = run_process({path("bin/varo")}, prefix_->path());
  EXPECT_EQ(usage.status, 255) << usage.output;
}

TEST_F(Installed, ManualPagesFormatWithoutWarnings) {
  std::string groff = find_tool("groff");
  std::string man = find_tool("man");
  if (groff.empty() && man.empty()) GTEST_SKIP() << "neither groff nor man is installed";
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    std::string page = path(std::string("share/man/man1/") + command + ".1.gz");
    // groff is preferred because -z suppresses the formatted page: whatever it prints is a
    // diagnostic, so the output must be empty. man prints the page itself, so with it only the
    // status is checked.
    auto result = groff.empty()
                      ? run_process({man, "--warnings", "-l", page}, prefix_->path())
                      : run_process({"/bin/sh", "-c", "gzip -dc \"$0\" | \"$1\" -man -ww -z", page, groff},
                                    prefix_->path());
    EXPECT_EQ(result.status, 0);
    if (!groff.empty()) {
      EXPECT_EQ(result.output, "");
    }
  }
}

TEST_F(Installed, PagesCarryTheVersionAndTheCopyrightFileComesAlong) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    // The closing quote makes the match exact: a page for v2.00b3 does not pass for v2.00.
    EXPECT_NE(man_page(command).find(std::string("\"VARO ") + platform::kVersionText + "\""), std::string::npos);
  }
  const std::string copyright = read_file(path("share/doc/varo/copyright"));
  EXPECT_NE(copyright.find("Upstream-Name: varo"), std::string::npos);
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the VARO developers\nLicense: MIT\n"), std::string::npos);
  EXPECT_EQ(copyright.find("All rights reserved"), std::string::npos);
}

// Each page points to the four other commands and carries a full date.
TEST_F(Installed, EveryPageSeesAlsoTheOtherFourAndIsDated) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const std::string page = man_page(command);
    const std::size_t see_also = page.find("\n.SH SEE ALSO\n");
    ASSERT_NE(see_also, std::string::npos);
    // The search for the next heading starts one past this one so as not to find it again. If SEE
    // ALSO is the last section, find gives npos, and substr clamps the huge length to the end of
    // the page.
    const std::string section = page.substr(see_also, page.find("\n.SH", see_also + 1) - see_also);
    for (const char* other : kCommands) {
      if (std::string(other) == command) continue;
      // The " (1)" after the name keeps varo-list from counting as a mention of varo.
      EXPECT_NE(section.find(std::string("\n.BR ") + other + " (1)"), std::string::npos) << other;
    }
    const std::string th = page.substr(0, page.find('\n'));
    // The pattern is four characters long, ending in the quote that opens the date, so adding 4
    // lands on the date's first character.
    const std::size_t date = th.find(" 1 \"") + 4;
    ASSERT_LT(date, th.size()) << th;
    const std::string day = th.substr(date, th.find('"', date) - date);
    EXPECT_EQ(day.size(), 10u) << th;
    for (std::size_t i = 0; i < day.size(); ++i)
      EXPECT_TRUE((i == 4 || i == 7) ? day[i] == '-' : (day[i] >= '0' && day[i] <= '9')) << th;
  }
}

// The Debian changelog, gzipped, opens with this version; the lintian
// overrides ship with their reasons.
TEST_F(Installed, TheChangelogNamesThisVersionAndTheOverridesTheirReasons) {
  std::string version = std::string(platform::kVersionText).substr(1);  // v2.00b3: 2.00~b3
  // In Debian's version order a tilde sorts before even the end of the string, so 2.00~b3 ranks
  // below the final 2.00. A version without a b is left as it is.
  if (std::size_t beta = version.find('b'); beta != std::string::npos) version.insert(beta, "~");
  auto changelog = run_process({"/bin/sh", "-c", "gzip -dc \"$0\"", path("share/doc/varo/changelog.gz")},
                               prefix_->path());
  ASSERT_EQ(changelog.status, 0) << changelog.output;
  EXPECT_EQ(changelog.output.rfind("varo (" + version + ") ", 0), 0u) << changelog.output;
  const std::string overrides = read_file(path("share/lintian/overrides/varo"));
  ASSERT_FALSE(overrides.empty());
  // Every override follows a comment.
  std::string previous;
  for (std::size_t at = 0; at < overrides.size();) {
    std::size_t end = overrides.find('\n', at);
    if (end == std::string::npos) end = overrides.size();
    const std::string line = overrides.substr(at, end - at);
    // Comments and blank lines are not checked but still become the previous line, so a blank line
    // between a reason and its override fails.
    if (!line.empty() && line[0] != '#') {
      EXPECT_EQ(line.rfind("varo: ", 0), 0u) << line;
      // An override may also follow another override, which lets one comment cover a run of them;
      // an override on the first line fails, as previous is still empty.
      EXPECT_TRUE(!previous.empty() && (previous[0] == '#' || previous.rfind("varo: ", 0) == 0)) << line;
    }
    previous = line;
    // When the last line has no newline, end is the size, and this step past it ends the loop.
    at = end + 1;
  }
}

TEST_F(Installed, VaroPageNamesEveryPlaceholderAndStatement) {
  std::string page = man_page("varo");
  // Each keyword must stand alone on its .B line, so one that is merely part of a longer keyword
  // does not count.
  for (const char* keyword : message::template_keywords)
    EXPECT_NE(page.find(std::string("\n.B ") + keyword + "\n"), std::string::npos) << keyword;
  // These may appear anywhere in the page; entries without a closing bracket match whatever value
  // follows.
  for (const char* statement :
       {"[FAMILY=2.00]", "[TRIBBS_PATH=", "[NODE_NUMBER=", "[VIDEO_MODE=DIRECT]", "[VIDEO_MODE=BIOS]",
        "[LOG_MODE=ON]", "[LOG_MODE=OFF]", "[DONT_ADD_REG=", "[DRIVE_", "F_OFD_SETLK", "varofile.nam", "varo.lck"})
    EXPECT_NE(page.find(statement), std::string::npos) << statement;
}

}  // namespace
