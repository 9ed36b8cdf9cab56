// varo-check on sound boards at the limits of what a posting writes: a
// header's names that fill their 60 characters, cut from longer ones, hold
// the hashes of the names as given, and are no finding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/name_hash.h"
#include "platform/console.h"
#include "posting/post_message.h"
#include "run/run_output.h"
#include "program_fixture.h"
#include "run_fixture.h"

namespace {

using run_fixture::BoardRun;

// The command line refuses a sender of more than 60 characters: a longer one
// reaches the posting only from inside the program.
TEST(CheckerOnSoundBoards, NamesCutToTheHeaderFieldAreNoFinding) {
  BoardRun run;
  run.write_message("hello\r\n");
  const std::string sender = "Bartholomew Featherstonehaugh-Cholmondeley of Little Snoring the Third";
  const std::string recipient = "Wilhelmina Fotheringay-Phipps of Much Binding in the Marsh, Esq.";
  ASSERT_GT(sender.size(), 60u);
  ASSERT_GT(recipient.size(), 60u);
  {
    platform::console_set_terminal(false);
    run::Program program;
    run::RunContext& ctx = program.context;
    ctx.setup.settings.bbs_path = run.bbs_dir();
    ctx.setup.settings.node_number_text = "1";
    ctx.setup.values.start_dir = run.dir.path();
    ctx.setup.values.message_file_path = run.path("msg.txt");
    ctx.setup.values.conference_number = static_cast<std::int16_t>(run.board.conference_count);  // the last one
    ctx.board.directory = run.bbs_dir();
    ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
    ASSERT_TRUE(program_fixture::post_loaded(ctx, sender, recipient, "Hi", "TO MODE").ok());
    }
  auto posted = run.messages(run.board.conference_count);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].from, sender.substr(0, 60));
  EXPECT_EQ(posted[0].to, recipient.substr(0, 60));
  // The board as a posting leaves it: the hashes are of the whole names.
  ASSERT_EQ(posted[0].from_hash, bbsdata::name_hash(sender));
  ASSERT_NE(posted[0].from_hash, bbsdata::name_hash(sender.substr(0, 60)));
  ASSERT_EQ(posted[0].to_hash, bbsdata::name_hash(recipient));
  ASSERT_NE(posted[0].to_hash, bbsdata::name_hash(recipient.substr(0, 60)));

  auto checked = testing_support::run_process({VARO_CHECK_BINARY, run.bbs_dir()}, run.dir.path());
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(checked.output.find("conference 6: 1 messages, 0 damaged, 0 notes\n"), std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("board: 6 conferences, 12 users, 0 damaged, 0 notes\n"), std::string::npos)
      << checked.output;
}

}  // namespace
