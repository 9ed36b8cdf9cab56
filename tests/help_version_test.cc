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
