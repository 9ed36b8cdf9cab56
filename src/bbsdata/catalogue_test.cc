// The catalogue of BBS files on a sample board: the start-up step, the
// paths and counts it leaves, the message-base names of a conference, and
// the user-conference record numbers.
#include "bbsdata/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bbsdata/file_names.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "lock_holder.h"
#include "program_fixture.h"

namespace {

using testing_support::PauseCounter;
using testing_support::write_file;

// Points ctx.board at a sample board before each test, so a single opener can be called without
// the start-up step. The pause counter is installed before a test opens its files, which lets a
// test check at its end that nothing paused.
class Catalogue : public program_fixture::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PauseCounter::install();
    use_board();
    ctx.board.directory = bbs_dir();
  }
  // The expected path is upper-cased as a whole, directory included, because RecordFile::path and
  // FileStatus::path hold the upper-cased BBS path and not the host's spelling.
  std::string joined(const char* name) const { return bbsdata::upper_ascii(bbsdata::join_path(bbs_dir(), name)); }
};

TEST_F(Catalogue, StartUpReadsTheSystemRecordCountsAndHoldsSixFilesOpen) {
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  EXPECT_TRUE(bbsdata::sharing_available());
  EXPECT_EQ(ctx.board.conference_count, 6);
  EXPECT_EQ(ctx.board.file_area_count, 3);
  EXPECT_EQ(bbsdata::get_text(ctx.board.system_file.bytes(), bbsdata::system_record::kBoardName,
                          bbsdata::system_record::kBoardNameWidth),
            "Harbour Light BBS");
  // Pairs each file that must stay open with its name, so that one loop checks the open state and
  // the path, and a failure tells which file it was.
  struct Held {
    bbsdata::RecordFile* file;
    const char* name;
  } held[] = {{&ctx.board.system_file, bbsdata::kSystemFileName},
              {&ctx.board.conference_file, bbsdata::kConferenceFileName},
              {&ctx.board.user_file, bbsdata::kUserFileName},
              {&ctx.board.user_conference_file, bbsdata::kUserConferenceFileName},
              {&ctx.board.user_index_file, bbsdata::kUserIndexFileName},
              {&ctx.board.alias_index_file, bbsdata::kAliasIndexFileName}};
  for (const Held& h : held) {
    EXPECT_TRUE(h.file->is_open) << h.name;
    EXPECT_EQ(h.file->path, joined(h.name));
  }
  // The file areas were counted above, yet their file is closed again: the start-up needs nothing
  // from it but the count.
  for (bbsdata::RecordFile* closed : {&ctx.board.file_area_file, &ctx.board.header_file, &ctx.board.whoson_file})
    EXPECT_FALSE(closed->is_open) << closed->path;
  EXPECT_EQ(ctx.board.user_file.record_count().value, 12);
  EXPECT_EQ(PauseCounter::pauses, 0);
  // USERS.SPF, a regular file like USERS.DAT, is only looked at; it opens
  // when something asks for it.
  EXPECT_FALSE(ctx.board.spf_file.is_open);
  EXPECT_EQ(ctx.board.spf_file.path, joined(bbsdata::kSpfFileName));
  // Asking for the count opens the file by itself, using the path the start-up left in it; is_open
  // is false before this call and true after it.
  EXPECT_TRUE(ctx.board.spf_file.record_count().ok());
  EXPECT_TRUE(ctx.board.spf_file.is_open);
}

// USERS.SPF is opened at the start-up as before when it differs from
// USERS.DAT in owner, group or mode (an open might be refused there), and
// refused when it is no regular file, whatever its mode.
TEST_F(Catalogue, AUsersSpfUnlikeTheUserFileIsOpenedAtTheStartUp) {
  // One added mode bit is enough to make the file differ from USERS.DAT. It takes no right away,
  // so the open that follows still succeeds.
  std::filesystem::permissions(board_path(bbsdata::kSpfFileName), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  EXPECT_TRUE(ctx.board.spf_file.is_open);

  // Closes all ten record files of the board, so the second start-up begins with none of them
  // open, as the first one did.
  for (bbsdata::RecordFile* file : {&ctx.board.system_file, &ctx.board.conference_file, &ctx.board.file_area_file,
                                     &ctx.board.user_file, &ctx.board.user_conference_file, &ctx.board.spf_file,
                                     &ctx.board.user_index_file, &ctx.board.alias_index_file, &ctx.board.header_file,
                                     &ctx.board.whoson_file})
    file->close();
  // A FIFO with the user file's owner, group and mode.
  std::filesystem::remove(board_path(bbsdata::kSpfFileName));
  ASSERT_EQ(mkfifo(board_path(bbsdata::kSpfFileName).c_str(), 0600), 0);
  // mkfifo takes the umask off the mode it is given, so the user file's mode is set in a step of
  // its own. With owner, group and mode alike, the file type alone is left as the ground for
  // refusing.
  std::filesystem::permissions(board_path(bbsdata::kSpfFileName),
                               std::filesystem::status(board_path(bbsdata::kUserFileName)).permissions());
  bbsdata::FileStatus refused = bbsdata::open_data_files(ctx.board);
  EXPECT_EQ(refused.fault, bbsdata::FileFault::cannot_open);
  EXPECT_EQ(refused.path, joined(bbsdata::kSpfFileName));
}

// A count is the file size divided by the record size, rounded down, so a partial record at the
// end does not count: 10000 bytes of 4096-byte file areas give 2, and 1024 * 12 + 1000 bytes of
// conferences give 12. Empty files give 0 and are no failure.
TEST_F(Catalogue, CountsComeFromTheFileSizes) {
  struct Case {
    std::size_t conference_bytes, file_area_bytes;
    std::int16_t conferences, file_areas;
  } cases[] = {{6 * 1024, 10000, 6, 2}, {0, 0, 0, 0}, {1024 * 12 + 1000, 4096, 12, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_area_bytes);
    // Set anew in each pass, so that no pass depends on what the start-up before it left in the
    // board.
    ctx.board.directory = bbs_dir();
    std::filesystem::resize_file(board_path(bbsdata::kConferenceFileName), c.conference_bytes);
    write_file(board_path(bbsdata::kFileAreaFileName), std::string(c.file_area_bytes, '\0'));
    ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
    EXPECT_EQ(ctx.board.conference_count, c.conferences);
    EXPECT_EQ(ctx.board.file_area_count, c.file_areas);
  }
}

TEST_F(Catalogue, MissingFilesAreCreatedEmptyAndCountAsNothing) {
  std::filesystem::remove(board_path(bbsdata::kConferenceFileName));
  std::filesystem::remove(board_path(bbsdata::kFileAreaFileName));
  std::filesystem::remove(board_path(bbsdata::kSpfFileName));
  ASSERT_TRUE(bbsdata::open_data_files(ctx.board).ok());
  EXPECT_EQ(ctx.board.conference_count, 0);
  EXPECT_EQ(ctx.board.file_area_count, 0);
  // Also proves that the file was created: file_size throws when there is no file at the path.
  EXPECT_EQ(std::filesystem::file_size(board_path(bbsdata::kSpfFileName)), 0u);
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(Catalogue, ABoardWithoutItsSystemRecordIsRefusedBeforeAnyOtherFileIsOpened) {
  // The two sizes are the edges of "no record": an empty file, and one a single byte short of the
  // 4096 that a record takes.
  for (std::size_t size : {std::size_t{0}, std::size_t{4095}}) {
    SCOPED_TRACE(size);
    ctx.board.directory = bbs_dir();
    std::filesystem::resize_file(board_path(bbsdata::kSystemFileName), size);
    bbsdata::FileStatus refused = bbsdata::open_data_files(ctx.board);
    EXPECT_EQ(refused.fault, bbsdata::FileFault::no_system_record) << "the board was accepted";
    EXPECT_EQ(refused.path, joined(bbsdata::kSystemFileName));
    // The refusal must come before the later opens, since opening a missing file creates it and
    // would leave BBS files in a directory that is no board.
    EXPECT_FALSE(ctx.board.conference_file.is_open);
    EXPECT_FALSE(ctx.board.user_file.is_open);
    EXPECT_EQ(PauseCounter::pauses, 0);
  }
}

TEST_F(Catalogue, PathsDoNotDependOnATrailingBackslash) {
  ctx.board.directory = bbs_dir() + "\\";
  ASSERT_TRUE(bbsdata::open_user_file(ctx.board).ok());
  EXPECT_EQ(ctx.board.user_file.path, joined(bbsdata::kUserFileName));
  // Selector 2 stands for neither index (0 is USERS.IDX, 1 is ALIAS.IDX). The call still reports
  // success, so a caller cannot tell from the status alone that a file was opened.
  ASSERT_TRUE(bbsdata::open_index_file(ctx.board, 2).ok());
  EXPECT_FALSE(ctx.board.user_index_file.is_open);
  EXPECT_FALSE(ctx.board.alias_index_file.is_open);
}

TEST_F(Catalogue, MessageBaseNamesOfAConference) {
  EXPECT_EQ(bbsdata::header_file_name(7), "MWORK\\M0007.HDR");
  EXPECT_EQ(bbsdata::conference_text_name(7, "TXT"), "MWORK\\M0007.TXT");
  // Four digits are a minimum width, so a five-digit conference keeps its whole number.
  EXPECT_EQ(bbsdata::header_file_name(12345), "MWORK\\M12345.HDR");

  // Works without a start-up before it: the opener takes the directory from the board and creates
  // the missing header file.
  ASSERT_TRUE(bbsdata::open_header_file(ctx.board, 12345).ok());
  EXPECT_EQ(ctx.board.header_file.path, joined("MWORK\\M12345.HDR"));
  EXPECT_TRUE(std::filesystem::exists(board_path("MWORK\\M12345.HDR")));
  bbsdata::SharedStream text;
  ASSERT_TRUE(bbsdata::open_conference_text(ctx.board, text, 12345, "TXT").ok());
  EXPECT_TRUE(text.is_open());
  EXPECT_EQ(std::filesystem::file_size(board_path("MWORK\\M12345.TXT")), 0u);
}

TEST_F(Catalogue, UserRecordsAndUserConferenceRecords) {
  // 300 users: user 300 is record 300, at offset 306 176.
  std::string users(1024 * 300, '\0');
  // (300 - 1) * 1024 = 306176. Nine characters replace nine, so the string keeps its 300 * 1024
  // bytes and the record boundaries stay where they are.
  users.replace(306176, 9, "User #300");
  write_file(board_path(bbsdata::kUserFileName), users);
  ASSERT_TRUE(bbsdata::open_user_file(ctx.board).ok());
  EXPECT_EQ(ctx.board.user_file.record_count().value, 300);
  ASSERT_TRUE(ctx.board.user_file.read_record(300).found);
  EXPECT_EQ(bbsdata::get_text(ctx.board.user_file.bytes(), 0, 61), "User #300");

  // Set by hand, as no start-up runs here; the formula is (user - 1) * conference_count +
  // conference. User 3 in conference 5 gives 2 * 12 + 5 = 29, which starts at 28 * 13 = 364. User
  // 1 ends at record 12 and user 2 begins at 13, so neighbours neither overlap nor leave a gap.
  ctx.board.conference_count = 12;
  EXPECT_EQ(bbsdata::user_conference_record_number(ctx.board, 3, 5), 29);  // offset 364
  EXPECT_EQ(bbsdata::user_conference_record_number(ctx.board, 1, 1), 1);
  EXPECT_EQ(bbsdata::user_conference_record_number(ctx.board, 1, 12), 12);
  EXPECT_EQ(bbsdata::user_conference_record_number(ctx.board, 2, 1), 13);
  ctx.board.conference_count = 1000;
  // 59999 * 1000 + 1000 is far beyond 16 bits, though conference_count itself is a 16-bit field.
  EXPECT_EQ(bbsdata::user_conference_record_number(ctx.board, 60000, 1000), 60000000) << "in 32 bits";
}

}  // namespace
