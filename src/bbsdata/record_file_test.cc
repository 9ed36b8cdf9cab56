// Record-file objects on real files: counts, appends and in-place writes,
// absent records that end at once, reopening an open object, upper-cased
// stored paths, and the open failures that end the run.
#include "bbsdata/record_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "bbsdata/texts.h"
#include "lock_holder.h"
#include "platform/os_calls.h"
#include "program_fixture.h"
#include "run/errors.h"

namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;
using testing_support::PauseCounter;
using program_fixture::stdout_to_stderr;
using testing_support::read_file;
using testing_support::write_file;

int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string record_text(const bbsdata::RecordFile& file) { return std::string(file.record.begin(), file.record.end()); }

class RecordFileTest : public program_fixture::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PauseCounter::install();
  }
};

TEST_F(RecordFileTest, CountsWholeRecordsOnly) {
  struct Case {
    std::size_t bytes, record_size;
    std::int32_t count;
  } cases[] = {{2500, 1024, 2}, {0, 1024, 0}, {1023, 1024, 0}, {65 * 7, 65, 7}, {10000, 4096, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_file(dir / "FILE.DAT", std::string(c.bytes, 'x'));
    bbsdata::RecordFile file(c.record_size);
    EXPECT_EQ(file.record_count().value, 0) << "not open";
    ASSERT_TRUE(file.open(dir / "FILE.DAT").ok());
    EXPECT_EQ(file.record_count().value, c.count);
  }
}

TEST_F(RecordFileTest, WritesReplaceInPlaceAndCountPlusOneAppends) {
  write_file(dir / "USERS.SPM", std::string(13, 'a') + std::string(13, 'b'));
  bbsdata::RecordFile file(13);
  ASSERT_TRUE(file.open(dir / "USERS.SPM").ok());
  std::fill(file.record.begin(), file.record.end(), 'C');
  ASSERT_TRUE(file.write_record(3).ok());
  EXPECT_EQ(file.record_count().value, 3);
  std::fill(file.record.begin(), file.record.end(), 'B');
  ASSERT_TRUE(file.write_record(2).ok());
  EXPECT_EQ(file.record_count().value, 3);
  EXPECT_EQ(read_file(dir / "USERS.SPM"), std::string(13, 'a') + std::string(13, 'B') + std::string(13, 'C'));
  ASSERT_TRUE(file.read_record(1).found);
  EXPECT_EQ(record_text(file), std::string(13, 'a'));
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(RecordFileTest, AbsentRecordsAreReportedAtOnceAndLeaveTheBufferAlone) {
  write_file(dir / "USERS.DAT", std::string(2500, 'u'));  // two records and a part
  bbsdata::RecordFile never_opened(1024);
  EXPECT_FALSE(never_opened.read_record(1).found);
  EXPECT_EQ(record_text(never_opened), std::string(1024, '\0'));
  EXPECT_FALSE(never_opened.write_record(1).ok());

  bbsdata::RecordFile file(1024);
  ASSERT_TRUE(file.open(dir / "USERS.DAT").ok());
  for (std::int32_t n : {0, -1, 3, 4, 100000}) {
    SCOPED_TRACE(n);
    std::fill(file.record.begin(), file.record.end(), 'k');
    bbsdata::RecordRead read = file.read_record(n);
    EXPECT_TRUE(read.status.ok());
    EXPECT_FALSE(read.found);
    EXPECT_EQ(record_text(file), std::string(1024, 'k'));
  }
  EXPECT_EQ(file.write_record(0).fault, bbsdata::FileFault::cannot_write);
  EXPECT_EQ(read_file(dir / "USERS.DAT"), std::string(2500, 'u'));
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(RecordFileTest, OpenStoresTheUpperCasedPathAndCreatesAMissingFileWithoutAPause) {
  bbsdata::RecordFile file(65);
  ASSERT_TRUE(file.open(dir / "mwork-users.idx").ok());
  EXPECT_TRUE(file.is_open);
  EXPECT_EQ(file.path, bbsdata::upper_ascii(dir / "mwork-users.idx"));
  EXPECT_EQ(PauseCounter::pauses, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "MWORK-USERS.IDX")) << "created as the program spells it";
  EXPECT_EQ(std::filesystem::file_size(dir / "MWORK-USERS.IDX"), 0u);
  EXPECT_EQ(file.record_count().value, 0);

  // Opening again closes the old stream first; closing twice is harmless.
  int before = open_descriptors();
  EXPECT_TRUE(file.open(dir / "mwork-users.idx").ok());
  EXPECT_TRUE(file.open(dir / "MWORK-USERS.IDX").ok());
  EXPECT_TRUE(file.is_open);
  EXPECT_EQ(open_descriptors(), before);
  file.close();
  file.close();
  EXPECT_FALSE(file.is_open);
  EXPECT_EQ(open_descriptors(), before - 1);
}

// The host's calls, but the next pread or pwrite fails once with EIO; opens
// are counted.
struct FailOnce {
  static inline int preads_to_fail = 0, pwrites_to_fail = 0, opens = 0;
  static ssize_t pread(int fd, void* b, std::size_t n, off_t o) {
    if (preads_to_fail > 0 && --preads_to_fail == 0) {
      errno = EIO;
      return -1;
    }
    return platform::host_os_calls().pread(fd, b, n, o);
  }
  static ssize_t pwrite(int fd, const void* b, std::size_t n, off_t o) {
    if (pwrites_to_fail > 0 && --pwrites_to_fail == 0) {
      errno = EIO;
      return -1;
    }
    return platform::host_os_calls().pwrite(fd, b, n, o);
  }
  static int open(const char* p, int f, mode_t m) {
    ++opens;
    return platform::host_os_calls().open(p, f, m);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) {
      t.pread = pread;
      t.pwrite = pwrite;
      t.open = open;
    });
  }
};

TEST_F(RecordFileTest, ATransferThatFailsOnceIsMadeAgainOnAReopenedFile) {
  std::string path = dir / "USERS.SPM";
  write_file(path, std::string(13, 'a') + std::string(13, 'b'));
  bbsdata::RecordFile file(13);
  ASSERT_TRUE(file.open(path).ok());
  platform::set_os_calls(&FailOnce::calls());
  struct Restore {
    ~Restore() { platform::set_os_calls(nullptr); }
  } restore;
  FailOnce::opens = 0;
  FailOnce::preads_to_fail = 1;
  EXPECT_TRUE(file.read_record(2).found);
  EXPECT_EQ(record_text(file), std::string(13, 'b'));
  EXPECT_EQ(FailOnce::opens, 1) << "reopened once";

  FailOnce::opens = 0;
  FailOnce::pwrites_to_fail = 1;
  std::fill(file.record.begin(), file.record.end(), 'W');
  EXPECT_TRUE(file.write_record(1).ok());
  EXPECT_EQ(FailOnce::opens, 1);

  // A later failure is made again as well.
  FailOnce::preads_to_fail = 1;
  EXPECT_TRUE(file.read_record(1).found);
  EXPECT_EQ(record_text(file), std::string(13, 'W'));
  platform::set_os_calls(nullptr);
  EXPECT_EQ(read_file(path), std::string(13, 'W') + std::string(13, 'b'));
  EXPECT_EQ(PauseCounter::pauses, 0) << "an error is no lock: no pause";
}

// A held record whose write fails is written again on a reopened file, and
// the reopen gives the hold up for a moment. Another process that takes the
// record then and changes it must not lose its change to the buffer read
// before: the write fails instead of waiting for the record.
struct TakenWhileReopened {
  static inline std::string path;
  static inline std::unique_ptr<testing_support::LockHolder> other;
  static inline bool armed = false;
  static int open(const char* p, int f, mode_t m) {
    if (std::exchange(armed, false)) {
      write_file(path, std::string(13, 'X') + std::string(13, 'b'));
      other = std::make_unique<testing_support::LockHolder>(path, 0, 13);
      // Had the write waited for the record, the other would let go after
      // three pauses, and the write would then land.
      PauseCounter::holder = other.get();
      PauseCounter::release_after = 3;
    }
    return platform::host_os_calls().open(p, f, m);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) {
      t.pwrite = FailOnce::pwrite;
      t.open = open;
    });
  }
};

TEST_F(RecordFileTest, AHoldLostInAReopenFailsTheWriteInsteadOfWaitingAndWritingOverTheChange) {
  bbsdata::detect_sharing(dir.path());
  struct NoSharingAfter {
    ~NoSharingAfter() { platform::set_lock_kind(platform::LockKind::none); }
  } no_sharing_after;
  ASSERT_TRUE(bbsdata::sharing_available());
  TakenWhileReopened::path = dir / "USERS.SPM";
  write_file(TakenWhileReopened::path, std::string(13, 'a') + std::string(13, 'b'));
  bbsdata::RecordFile file(13);
  ASSERT_TRUE(file.open(TakenWhileReopened::path).ok());
  ASSERT_TRUE(file.hold_record(1).ok());
  ASSERT_TRUE(file.read_record(1).found);
  std::fill(file.record.begin(), file.record.end(), 'W');
  PauseCounter::install(nullptr);
  FailOnce::pwrites_to_fail = 1;
  TakenWhileReopened::armed = true;
  platform::set_os_calls(&TakenWhileReopened::calls());
  bbsdata::FileStatus written = file.write_record(1);
  platform::set_os_calls(nullptr);
  PauseCounter::holder = nullptr;
  ASSERT_TRUE(TakenWhileReopened::other && TakenWhileReopened::other->locked());
  EXPECT_EQ(written.fault, bbsdata::FileFault::cannot_write);
  EXPECT_EQ(written.error, EIO) << "the reason of the failed write";
  EXPECT_EQ(PauseCounter::pauses, 0);
  file.close();
  TakenWhileReopened::other.reset();
  EXPECT_EQ(read_file(TakenWhileReopened::path), std::string(13, 'X') + std::string(13, 'b'));
}

TEST_F(RecordFileTest, AFileThatCannotBeOpenedEndsTheRunWithTheUpperCasedPath) {
  std::filesystem::create_directory(dir / "users.dat");  // exists, and no file can be opened there
  // Standard error (where the death test's standard output goes too) has
  // the host path as it is on disk and the reason first.
  const std::string expected = "varo: cannot open " + (dir / "users.dat") + ": Is a directory\n" +
                               "Unable to open: " + bbsdata::upper_ascii(dir / "users.dat") + " (Is a directory)";
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        bbsdata::RecordFile file(1024);
        program_fixture::end_if_stopped(ctx, run::Outcome::of(file.open(dir / "users.dat")));
      },
      ExitedWithCode(1), Eq(expected));
  EXPECT_EQ(PauseCounter::pauses, 0) << "the death test's pauses are its own";
  EXPECT_TRUE(std::filesystem::is_directory(dir / "users.dat")) << "an existing name is never recreated";

  // A path longer than the 80 characters of the field is refused, not cut to
  // another file's name.
  const std::string long_path = dir / (std::string(90 - dir.path().size(), 'n') + ".DAT");
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        bbsdata::RecordFile file(1024);
        program_fixture::end_if_stopped(ctx, run::Outcome::of(file.open(long_path)));
      },
      ExitedWithCode(1),
      Eq("varo: cannot open " + dir.path() + "/" + bbsdata::upper_ascii(long_path.substr(dir.path().size() + 1)) +
         ": File name too long\n" + "Unable to open: " + bbsdata::upper_ascii(long_path) + " (File name too long)"));
  EXPECT_FALSE(std::filesystem::exists(bbsdata::upper_ascii(long_path)));
}

}  // namespace
