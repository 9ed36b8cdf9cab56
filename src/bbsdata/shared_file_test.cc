// Shared access against another process: transfers under a conflicting
// lock wait through counted pauses and then succeed with nothing lost, or
// give up after 60 attempts; nothing is locked while sharing is off or for
// an empty region; opens retry while a file is busy and not when it is
// missing. The pauses go through the seam and are counted, never slept.
#include "bbsdata/shared_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bbsdata/record_file.h"
#include "lock_holder.h"
#include "program_fixture.h"

namespace {

using testing_support::LockHolder;
using testing_support::PauseCounter;
using testing_support::read_file;
using testing_support::write_file;

class SharedFile : public program_fixture::ProgramTest {
 protected:
  // Locks are issued only once detect_sharing has found a kind that works in this directory.
  // Without that probe the tests that expect a wait would see their transfers go straight through,
  // so a failed probe ends the test here. The pause counter goes in last, and each test begins
  // with no pauses counted.
  void SetUp() override {
    ProgramTest::SetUp();
    bbsdata::detect_sharing(dir.path());
    ASSERT_TRUE(bbsdata::sharing_available()) << "byte-range locks work in the temporary directory";
    PauseCounter::install();
  }
  void TearDown() override {
    // The tests hand the counter the address of a LockHolder on their own stack. That object is
    // gone by now, so the pointer is cleared before a later pause can follow it.
    PauseCounter::holder = nullptr;
    ProgramTest::TearDown();
  }
  // A file of three 13-byte records "aaa...", "bbb...", "ccc...".
  std::string three_records() {
    // Record n starts at byte (n - 1) * 13: record 1 is bytes 0 to 12, record 2 bytes 13 to 25,
    // record 3 bytes 26 to 38. The lock regions in the tests are built from these numbers.
    std::string path = dir / "USERS.SPM";
    write_file(path, std::string(13, 'a') + std::string(13, 'b') + std::string(13, 'c'));
    return path;
  }
};

TEST_F(SharedFile, ARecordTransferWaitsForTheOtherProcessThenSucceeds) {
  // The other process may hold either kind of lock, and a transfer has to wait for both alike.
  for (auto kind : {LockHolder::Kind::ofd, LockHolder::Kind::classic}) {
    SCOPED_TRACE(kind == LockHolder::Kind::ofd ? "OFD lock" : "classic lock");
    std::string path = three_records();
    bbsdata::RecordFile file(13);
    ASSERT_TRUE(file.open(path).ok());
    LockHolder holder(path, 13, 13, kind);  // record 2 exactly
    ASSERT_TRUE(holder.locked());

    // The holder lets go at the third pause: attempts one to three fail with a pause after each,
    // and the fourth gets the lock, which makes exactly 3 pauses.
    PauseCounter::install(&holder, 3);
    std::fill(file.record.begin(), file.record.end(), 'X');
    // Bytes 0 to 12 end right before the held byte 13, so a lock even one byte too long would
    // pause here.
    ASSERT_TRUE(file.write_record(1).ok()) << "record 1 lies outside the held region";
    EXPECT_EQ(PauseCounter::pauses, 0);
    ASSERT_TRUE(file.write_record(2).ok());
    EXPECT_EQ(PauseCounter::pauses, 3);
    EXPECT_EQ(PauseCounter::last_ms, 1000u);
    // Both records arrived whole after the wait, and the third was not touched.
    EXPECT_EQ(read_file(path), std::string(26, 'X') + std::string(13, 'c'));
    file.close();
  }
}

TEST_F(SharedFile, ARecordLockedForLongerThanOneRoundIsWaitedForInRounds) {
  std::string path = three_records();
  bbsdata::RecordFile file(13);
  ASSERT_TRUE(file.open(path).ok());
  // Length 0 reaches from byte 0 to the end of the file and beyond, so every record is covered.
  LockHolder holder(path, 0, 0);
  ASSERT_TRUE(holder.locked());
  PauseCounter::install(&holder, 130);  // two full rounds of 60, and ten more
  // A record read starts another round when 60 attempts have failed, whereas a plain RegionLock
  // gives up after one round. The pause count runs on across the rounds, and the file stays open.
  ASSERT_TRUE(file.read_record(3).found);
  EXPECT_EQ(PauseCounter::pauses, 130);
  EXPECT_EQ(std::string(file.record.begin(), file.record.end()), std::string(13, 'c'));
  EXPECT_TRUE(file.is_open);
}

// Classic POSIX locks belong to the process, and closing any descriptor of a file drops all its
// locks on that file. A held record must survive that, so a second descriptor is opened, used and
// closed while the first one holds record 2.
TEST_F(SharedFile, AHeldRecordStaysLockedWhenAnotherDescriptorOfTheFileCloses) {
  std::string path = three_records();
  bbsdata::RecordFile holder_side(13), other(13);
  ASSERT_TRUE(holder_side.open(path).ok());
  ASSERT_TRUE(holder_side.hold_record(2).ok());
  ASSERT_TRUE(other.open(path).ok());
  // Record 1 lies outside the held bytes 13 to 25, so this read does not run into the lock kept by
  // holder_side.
  ASSERT_TRUE(other.read_record(1).found);
  other.close();
  LockHolder probe(path, 13, 13);
  EXPECT_FALSE(probe.locked()) << "closing one descriptor dropped the lock taken through another";
  probe.release();
  holder_side.release_record();
  LockHolder after(path, 13, 13);
  EXPECT_TRUE(after.locked()) << "the lock is given back on release";
}

TEST_F(SharedFile, SixtyFailedLockAttemptsGiveUpAndTransferNothing) {
  std::string path = dir / "MCONF.DAT";
  write_file(path, "line one\r\nline two\r\n");
  bbsdata::SharedStream stream;
  ASSERT_TRUE(bbsdata::open_shared(stream, path, bbsdata::OpenMode::read_write));
  LockHolder holder(path, 0, 0);
  ASSERT_TRUE(holder.locked());

  // The lock is a temporary, so whatever it might have taken would be gone again at the end of
  // this statement.
  EXPECT_FALSE(bbsdata::RegionLock(stream, 0, 10).held());
  EXPECT_EQ(PauseCounter::pauses, 60) << "the sixtieth failure is followed by its pause too";

  // Counting starts again before each transfer, so that each must reach 60 by itself.
  PauseCounter::install();
  char bytes[8] = {};
  bbsdata::Transferred got = bbsdata::locked_read_at(stream, 0, 8, bytes, sizeof bytes, 0);
  EXPECT_FALSE(got.locked);
  EXPECT_EQ(PauseCounter::pauses, 60);
  PauseCounter::install();
  // "line one" and its line ending fill bytes 0 to 9, so this write is aimed at the start of "line
  // two" and would turn it into "more two" if it went through without the lock.
  EXPECT_FALSE(bbsdata::locked_write_at(stream, 10, 4, "more", 4, 10).locked);
  EXPECT_EQ(PauseCounter::pauses, 60);
  EXPECT_EQ(read_file(path), "line one\r\nline two\r\n");

  // Nothing was left locked: once the other process has gone, the bytes come.
  holder.release();
  PauseCounter::install();
  got = bbsdata::locked_read_at(stream, 0, 8, bytes, sizeof bytes, 0);
  ASSERT_TRUE(got.locked);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got.count)), "line one");
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(SharedFile, ARegionLockIsGivenUpWhenItGoesAndMovesWithItsOwner) {
  std::string path = three_records();
  bbsdata::SharedStream stream;
  ASSERT_TRUE(bbsdata::open_shared(stream, path, bbsdata::OpenMode::read_write));
  // Holds nothing yet. It is declared outside the block so that it outlives the lock moved into
  // it.
  bbsdata::RegionLock outer;
  {
    bbsdata::RegionLock lock(stream, 13, 13);
    ASSERT_TRUE(lock.held());
    // Each probe is a temporary that gives its lock back at the end of its statement, so a probe
    // that succeeds does not stand in the way of the next lock.
    EXPECT_FALSE(LockHolder(path, 13, 13).locked()) << "held here";
    EXPECT_TRUE(LockHolder(path, 0, 13).locked()) << "only its own bytes";
    // The source is destroyed at the end of this block, and its destructor must not unlock what it
    // has handed over.
    outer = std::move(lock);
  }
  EXPECT_FALSE(LockHolder(path, 13, 13).locked()) << "moved out of its scope, still held";
  EXPECT_TRUE(outer.release());
  EXPECT_FALSE(outer.held());
  EXPECT_TRUE(LockHolder(path, 13, 13).locked()) << "given up";
  {
    bbsdata::RegionLock lock(stream, 0, 39);
    ASSERT_TRUE(lock.held());
  }
  EXPECT_TRUE(LockHolder(path, 0, 39).locked()) << "given up when it went";
}

// What a writer takes that holds another lock: one try without a pause, and
// a lock from the file's end onwards that keeps every appender out.
TEST_F(SharedFile, ALockTriedOnceDoesNotPauseAndALockOnwardsReachesBeyondTheEnd) {
  std::string path = three_records();
  bbsdata::SharedStream stream;
  ASSERT_TRUE(bbsdata::open_shared(stream, path, bbsdata::OpenMode::read_write));
  {
    LockHolder holder(path, 13, 13);
    ASSERT_TRUE(holder.locked());
    // Bytes 0 to 25 overlap the held 13 to 25, and so does the open-ended region from byte 20
    // below. Both are refused on the first try. Bytes 26 to 38 begin just behind the held region
    // and are granted.
    EXPECT_FALSE(bbsdata::RegionLock(stream, 0, 26, bbsdata::LockWait::once).held());
    EXPECT_FALSE(bbsdata::RegionLock::onwards(stream, 20, bbsdata::LockWait::once).held());
    EXPECT_EQ(PauseCounter::pauses, 0);
    EXPECT_TRUE(bbsdata::RegionLock(stream, 26, 13, bbsdata::LockWait::once).held());
  }
  // The file is 39 bytes long, so the lock starts at the first byte an appender would write.
  bbsdata::RegionLock onwards = bbsdata::RegionLock::onwards(stream, 39, bbsdata::LockWait::once);
  ASSERT_TRUE(onwards.held());
  EXPECT_FALSE(LockHolder(path, 39, 1).locked()) << "the first byte behind the end";
  EXPECT_FALSE(LockHolder(path, off_t{1} << 40, 1).locked()) << "far beyond the end";
  EXPECT_TRUE(LockHolder(path, 0, 39).locked()) << "the bytes before it are free";
  onwards.release();
  EXPECT_TRUE(LockHolder(path, 39, 1).locked()) << "given up";
}

TEST_F(SharedFile, WithoutSharingNoLockIsTakenAndTransfersGoStraightThrough) {
  std::string path = three_records();
  platform::set_lock_kind(platform::LockKind::none);
  // The other process locks the whole file, so a single lock attempt would be refused and counted
  // as a pause. No pauses therefore means that no lock was asked for.
  LockHolder holder(path, 0, 0);
  ASSERT_TRUE(holder.locked());
  bbsdata::RecordFile file(13);
  ASSERT_TRUE(file.open(path).ok());
  ASSERT_TRUE(file.read_record(2).found);
  std::fill(file.record.begin(), file.record.end(), 'Y');
  // Record 4 is one past the last, so writing it appends bytes 39 to 51 and the file grows to 4 *
  // 13 = 52 bytes.
  ASSERT_TRUE(file.write_record(4).ok());
  bbsdata::SharedStream stream;
  ASSERT_TRUE(bbsdata::open_shared(stream, path, bbsdata::OpenMode::read_write));
  char bytes[52] = {};
  EXPECT_EQ(bbsdata::locked_read_at(stream, 0, 52, bytes, sizeof bytes, 0).count, 52);
  EXPECT_EQ(PauseCounter::pauses, 0);
  EXPECT_TRUE(bbsdata::RegionLock(stream, 0, 52).held());
  EXPECT_EQ(PauseCounter::pauses, 0) << "a lock would have met the other process's";
  EXPECT_EQ(read_file(path).substr(39), std::string(13, 'Y'));
}

TEST_F(SharedFile, EmptyRegionsLockNothing) {
  std::string path = dir / "EMPTY.TXT";
  write_file(path, "");
  // A region of length 0 covers bytes not yet written too, so even an empty file can be locked
  // against others.
  LockHolder holder(path, 0, 0);
  ASSERT_TRUE(holder.locked());
  bbsdata::SharedStream stream;
  ASSERT_TRUE(bbsdata::open_shared(stream, path, bbsdata::OpenMode::read_write));
  char byte = 0;
  // The lock region and the transfer are separate arguments: nothing is locked here, yet one byte
  // is asked for.
  bbsdata::Transferred got = bbsdata::locked_read_at(stream, 0, 0, &byte, 1, 0);
  EXPECT_TRUE(got.locked) << "an empty region is had at once";
  EXPECT_EQ(got.count, 0) << "an empty file has nothing to read";
  EXPECT_TRUE(bbsdata::RegionLock(stream, 0, 0).held());
  // Byte-range locks bind only those who ask for them, so this write goes through although the
  // other process holds the whole file.
  EXPECT_EQ(bbsdata::locked_write_at(stream, 0, 0, "text", 4, 0).count, 4) << "nothing to lock";
  EXPECT_EQ(PauseCounter::pauses, 0);
  EXPECT_EQ(read_file(path), "text");
}

TEST_F(SharedFile, OpensRetryWhileTheFileIsBusyAndNotWhenItIsMissing) {
  bbsdata::SharedStream stream;
  // The directory exists and only the file is missing, which ends the open at once. In the next
  // case the directory is missing as well, and that is retried.
  EXPECT_FALSE(bbsdata::open_shared(stream, dir / "missing.dat", bbsdata::OpenMode::read_write));
  EXPECT_EQ(PauseCounter::pauses, 0);

  EXPECT_FALSE(bbsdata::open_shared(stream, dir / "nodir/USERS.DAT", bbsdata::OpenMode::read_write));
  EXPECT_EQ(PauseCounter::pauses, 60) << "a missing directory is retried like a busy file";
  EXPECT_FALSE(std::filesystem::exists(dir / "nodir"));

  // A file whose directory is missing for four attempts (a share that is
  // being mounted) and is there from the fifth on.
  static std::string later;
  later = dir / "later";
  // Takes the place of the counting pause function and does the counting itself. The fourth pause
  // creates the directory and then the file, so the fifth attempt is the first that can succeed.
  platform::set_pause_function([](unsigned) {
    if (++PauseCounter::pauses == 4) {
      std::filesystem::create_directory(later);
      write_file(later + "/BUSY.DAT", "ok");
    }
  });
  // The failed open above left the count at 60, and the function acts only when the count becomes
  // exactly 4, so it has to start from 0.
  PauseCounter::pauses = 0;
  ASSERT_TRUE(bbsdata::open_shared(stream, later + "/BUSY.DAT", bbsdata::OpenMode::read_write));
  EXPECT_EQ(PauseCounter::pauses, 4);
  char bytes[2] = {};
  EXPECT_EQ(bbsdata::locked_read_at(stream, 0, 2, bytes, sizeof bytes, 0).count, 2);
  EXPECT_EQ(std::string(bytes, 2), "ok");

  // What waiting cannot cure fails at once, with its reason: a directory
  // at the name (and, for other users than root, a file without permission).
  std::filesystem::create_directory(dir / "DIR.DAT");
  PauseCounter::pauses = 0;
  EXPECT_FALSE(bbsdata::open_shared(stream, dir / "DIR.DAT", bbsdata::OpenMode::read_write));
  EXPECT_EQ(PauseCounter::pauses, 0);
  // The reason is the system's own text for the errno that the failed open left in last_error.
  EXPECT_EQ(bbsdata::reason_suffix(stream), " (Is a directory)");
}

// Only a backslash at the end counts as a separator. An empty directory therefore gives a leading
// backslash, and a path with forward slashes is still joined with one.
TEST(JoinPath, AddsOneBackslashOnlyWhereNeeded) {
  EXPECT_EQ(bbsdata::join_path("C:\\BBS", "MWORK\\USERS.DAT"), "C:\\BBS\\MWORK\\USERS.DAT");
  EXPECT_EQ(bbsdata::join_path("C:\\BBS\\", "MWORK\\USERS.DAT"), "C:\\BBS\\MWORK\\USERS.DAT");
  EXPECT_EQ(bbsdata::join_path("", "SYSDAT1.DAT"), "\\SYSDAT1.DAT");
  EXPECT_EQ(bbsdata::join_path("/srv/bbs", "SYSDAT1.DAT"), "/srv/bbs\\SYSDAT1.DAT");
}

}  // namespace
