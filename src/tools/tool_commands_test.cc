// The two tool commands run as processes against real directories.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;

TEST(SampleBoardCommand, BuildsTheBoardAndSummarisesIt) {
  TempDir dir;
  auto result = run_process({VARO_SAMPLEBOARD_BINARY, dir / "bbs", "--users", "30", "--conferences", "3",
                             "--small-index"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Carla Mendes"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("birthday today"), std::string::npos);
  EXPECT_EQ(read_file(dir / "bbs/MWORK/USERS.DAT").size(), 30u * 1024);
  EXPECT_EQ(read_file(dir / "bbs/MWORK/USERS.SPM").size(), 30u * 3 * 13);
  EXPECT_LT(read_file(dir / "bbs/MWORK/USERS.IDX").size(), 65521u * 65);
}

TEST(SampleBoardCommand, RejectsBadArguments) {
  TempDir dir;
  for (auto args : {std::vector<std::string>{}, {"b", "--users"}, {"b", "--users", "x"},
                    {"b", "--conferences", "0"}, {"b", "--frobnicate"}, {"b", "c"}}) {
    args.insert(args.begin(), VARO_SAMPLEBOARD_BINARY);
    EXPECT_EQ(run_process(args, dir.path()).status, 2) << args.size();
  }
  EXPECT_FALSE(testing_support::exists(dir / "b"));
}

TEST(ListCommand, PrintsMessagesOrSaysThereAreNone) {
  TempDir dir;
  ASSERT_EQ(run_process({VARO_SAMPLEBOARD_BINARY, dir.path()}, dir.path()).status, 0);
  auto empty = run_process({VARO_LIST_BINARY, dir.path(), "2"}, dir.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.output, "no messages\n");

  std::string hdr(1024, '\0');
  hdr.replace(0, 5, "Ann\x1b!");
  hdr.replace(61, 3, "Bob");
  hdr.replace(122, 2, "Hi");
  hdr.replace(264, 14, "01/02/26 03:04");
  hdr[299] = 6;   // text_length
  hdr[303] = 7;   // message_number
  testing_support::write_file(dir / "MWORK/M0002.HDR", hdr);
  testing_support::write_file(dir / "MWORK/M0002.TXT", std::string("Yo\rok\r\0", 7));
  auto listed = run_process({VARO_LIST_BINARY, dir.path(), "2"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, "#7  01/02/26 03:04\nFrom: Ann^[!\nTo:   Bob\nSubj: Hi\n\nYo\nok\n\n");
}

TEST(ListCommand, BadArgumentsPrintUsage) {
  TempDir dir;
  for (auto args : {std::vector<std::string>{}, {"d"}, {"d", "x"}, {"d", "0"}, {"d", "2", "3"}}) {
    args.insert(args.begin(), VARO_LIST_BINARY);
    auto result = run_process(args, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("usage"), std::string::npos);
  }
}

}  // namespace
