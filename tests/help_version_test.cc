// --help, -h and --version of every command: an answer on standard output,
// nothing on standard error, status 0; one version text everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/version.h"
#include "test_support.h"

namespace {

using testing_support::run_process;

struct Command {
  const char* name;
  const char* binary;
  const char* usage_says;  // a piece of its usage text
};

const Command kCommands[] = {
    {"varo", VARO_BINARY, "Usage is : VARO  <From> <To> <Subject>"},
    {"varo-preview", VARO_PREVIEW_BINARY, "writes nothing"},
    {"varo-list", VARO_LIST_BINARY, "usage: varo-list BBS_DIR CONF"},
    {"varo-check", VARO_CHECK_BINARY, "usage: varo-check BBS_DIR"},
    {"varo-sampleboard", VARO_SAMPLEBOARD_BINARY, "usage: varo-sampleboard DIR"},
};

// Standard output alone, and standard error alone, of one run.
std::pair<testing_support::ProcessResult, std::string> run_split(const std::string& binary, const std::string& arg) {
  auto out = run_process({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>/dev/null", binary, arg}, "/");
  auto err = run_process({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/null", binary, arg}, "/");
  return {out, err.output};
}

TEST(HelpAndVersion, EveryCommandAnswersOnStandardOutputWithStatus0) {
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    for (const char* arg : {"--help", "-h"}) {
      auto [out, err] = run_split(c.binary, arg);
      EXPECT_EQ(out.status, 0) << arg;
      EXPECT_NE(out.output.find(c.usage_says), std::string::npos) << arg << ": " << out.output;
      EXPECT_EQ(out.output.find("Error"), std::string::npos) << "no error banner: " << out.output;
      EXPECT_EQ(out.output.find('\a'), std::string::npos);
      EXPECT_EQ(err, "") << arg;
    }
    auto [out, err] = run_split(c.binary, "--version");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, std::string(c.name) + " " + platform::kVersionText + "\n");
    EXPECT_EQ(err, "");
  }
}

TEST(HelpAndVersion, TheUsageScreenShowsTheOneVersionText) {
  EXPECT_STREQ(platform::kVersionText, "v2.00b3");
  // The usage screen of a wrong command line shows the same text.
  auto usage = run_process({VARO_BINARY}, "/");
  EXPECT_EQ(usage.status, 255);
  EXPECT_NE(usage.output.find(std::string("Version : ") + platform::kVersionText), std::string::npos);
}

// The usage screen stays as it is; --help shows it whole and then every
// form and option it does not show.
TEST(HelpAndVersion, HelpShowsTheUsageScreenAndThenWhatItLacks) {
  // Standard output alone: the cause goes to standard error.
  auto [usage, usage_err] = run_split(VARO_BINARY, "");
  const std::string banner = "\nVARO Error !!\n";  // without a terminal, the bells are left out
  ASSERT_EQ(usage.output.rfind(banner, 0), 0u) << usage.output;
  const std::string screen = usage.output.substr(banner.size());
  for (const char* binary : {VARO_BINARY, VARO_PREVIEW_BINARY}) {
    SCOPED_TRACE(binary);
    auto [help, err] = run_split(binary, "--help");
    ASSERT_EQ(help.status, 0);
    const std::size_t at = help.output.find(screen);
    ASSERT_NE(at, std::string::npos) << "the usage screen byte for byte:\n" << help.output;
    const std::string added = help.output.substr(at + screen.size());
    for (const char* form : {"</D=USER>", "</D=WEEK>", "NoCheck@", "Param1 may be left out with /T=@USER",
                             "-h, --help", "--version", "or -      ", "standard input"})
      EXPECT_NE(added.find(form), std::string::npos) << form << " in:\n" << added;
    std::size_t start = 0;
    for (std::size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << added.substr(start, end - start);
  }
}

TEST(HelpAndVersion, AWrongOptionOfACompanionIsAUsageErrorOnStandardError) {
  for (const Command& c : kCommands) {
    if (std::string(c.name) == "varo" || std::string(c.name) == "varo-preview") continue;
    SCOPED_TRACE(c.name);
    auto [out, err] = run_split(c.binary, "--no-such-option");
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.output, "");
    EXPECT_NE(err.find("usage:"), std::string::npos) << err;
  }
}

}  // namespace
