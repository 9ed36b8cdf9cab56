#include "platform/host_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/exit.h"
#include "test_support.h"

namespace {

using platform::HostFile;
using platform::LockKind;
using platform::LockResult;
using platform::OpenError;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Another process that takes a lock on a region of a file and keeps it
// until told to let go; it keeps the file open after unlocking.
class LockHolder {
 public:
  LockHolder(const std::string& path, LockKind kind, std::int64_t start, std::int64_t length) {
    if (pipe(to_child_) != 0 || pipe(from_child_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(to_child_[1]);
      ::close(from_child_[0]);
      platform::set_lock_kind(kind);
      HostFile file = HostFile::open(path, false).file;
      char reply = file.lock(start, length, platform::lock_kind()) == LockResult::locked ? 'L' : 'F';
      char c;
      if (write(from_child_[1], &reply, 1) != 1 || read(to_child_[0], &c, 1) != 1) _exit(1);
      file.unlock(start, length, platform::lock_kind());
      if (write(from_child_[1], "U", 1) != 1) _exit(1);
      while (read(to_child_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    ::close(to_child_[0]);
    ::close(from_child_[1]);
    char reply = 0;
    if (read(from_child_[0], &reply, 1) == 1) holding_ = reply == 'L';
  }
  ~LockHolder() {
    ::close(to_child_[1]);
    ::close(from_child_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }
  void release() {
    char c = 'r';
    if (write(to_child_[1], &c, 1) == 1 && read(from_child_[0], &c, 1) == 1) holding_ = false;
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(path, std::string(200, 'x')); }
  void TearDown() override { platform::set_lock_kind(LockKind::none); }
  HostFile open_existing() {
    HostFile file = HostFile::open(path, false).file;
    EXPECT_TRUE(file.is_open());
    return file;
  }
  TempDir dir;
  std::string path = dir / "MSGS.DAT";
};

TEST_F(HostFileTest, OfdLockConflictsWithAnotherProcessUntilReleased) {
  platform::set_lock_kind(LockKind::ofd);
  LockHolder holder(path, LockKind::ofd, 100, 10);
  ASSERT_TRUE(holder.holding());
  HostFile file = open_existing();
  EXPECT_EQ(file.lock(105, 1, platform::lock_kind()), LockResult::conflict);
  EXPECT_EQ(file.lock(90, 11, platform::lock_kind()), LockResult::conflict);
  EXPECT_EQ(file.lock(110, 5, platform::lock_kind()), LockResult::locked);  // next to the region, not in it
  file.unlock(110, 5, platform::lock_kind());
  holder.release();
  EXPECT_EQ(file.lock(100, 10, platform::lock_kind()), LockResult::locked);
}

TEST_F(HostFileTest, OfdAndClassicLocksConflictWithEachOther) {
  struct Case {
    LockKind held, wanted;
  } cases[] = {{LockKind::ofd, LockKind::classic}, {LockKind::classic, LockKind::ofd},
               {LockKind::classic, LockKind::classic}};
  for (const Case& c : cases) {
    LockHolder holder(path, c.held, 0, 4);
    ASSERT_TRUE(holder.holding());
    platform::set_lock_kind(c.wanted);
    HostFile file = open_existing();
    EXPECT_EQ(file.lock(2, 4, platform::lock_kind()), LockResult::conflict) << int(c.held) << " vs " << int(c.wanted);
    holder.release();
    EXPECT_EQ(file.lock(2, 4, platform::lock_kind()), LockResult::locked);
    file.unlock(2, 4, platform::lock_kind());
  }
}

// A lock let go by closing its file: another process can take the region
// at once, and the lock object, when it goes later, unlocks nothing, not
// even where the same object was opened again (on the same descriptor
// number) and locked anew. A file that moves takes its locks with it.
TEST_F(HostFileTest, AClosedFileGivesUpItsLocksAndTheyUnlockNothingLater) {
  const std::string other = dir / "MSGS.IDX";
  write_file(other, std::string(200, 'y'));
  for (LockKind kind : {LockKind::ofd, LockKind::classic}) {
    SCOPED_TRACE(kind == LockKind::ofd ? "OFD locks" : "classic locks");
    platform::set_lock_kind(kind);
    HostFile opened = open_existing();
    platform::RegionLock first(opened, 0, 10, kind);
    ASSERT_TRUE(first.held());
    HostFile file = std::move(opened);
    file.close();
    EXPECT_FALSE(first.held());
    {
      LockHolder holder(path, kind, 0, 10);
      EXPECT_TRUE(holder.holding()) << "the close did not give the lock up";
      holder.release();
    }
    file = HostFile::open(other, false).file;
    platform::RegionLock second(file, 0, 10, kind);
    ASSERT_TRUE(second.held());
    EXPECT_TRUE(first.release());
    first = platform::RegionLock();
    LockHolder holder(other, kind, 5, 1);
    EXPECT_FALSE(holder.holding()) << "the closed file's lock unlocked the file opened after it";
  }
}

TEST_F(HostFileTest, LockKindNoneTakesNoLock) {
  platform::set_lock_kind(LockKind::none);
  HostFile file = open_existing();
  EXPECT_EQ(file.lock(0, 10, platform::lock_kind()), LockResult::locked);
  // Another process still gets the region, and a holder does not stop us.
  LockHolder holder(path, LockKind::ofd, 0, 10);
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(file.lock(0, 10, platform::lock_kind()), LockResult::locked);
}

TEST_F(HostFileTest, LocksOnReadOnlyFilesAreSharedAndKeepWritersOut) {
  // OFD locks of different open files conflict even within one process.
  platform::set_lock_kind(LockKind::ofd);
  HostFile reader1 = HostFile::open_read_only(path).file;
  HostFile reader2 = HostFile::open_read_only(path).file;
  HostFile writer = HostFile::open(path, false).file;
  ASSERT_TRUE(reader1.is_open() && reader2.is_open() && writer.is_open());
  EXPECT_EQ(reader1.lock(0, 4, platform::lock_kind()), LockResult::locked);
  EXPECT_EQ(reader2.lock(0, 4, platform::lock_kind()), LockResult::locked);
  EXPECT_EQ(writer.lock(2, 1, platform::lock_kind()), LockResult::conflict);
  reader1.unlock(0, 4, platform::lock_kind());
  reader2.unlock(0, 4, platform::lock_kind());
  EXPECT_EQ(writer.lock(2, 1, platform::lock_kind()), LockResult::locked);
  EXPECT_EQ(reader1.lock(0, 4, platform::lock_kind()), LockResult::conflict);
}

TEST_F(HostFileTest, DetectsOfdLocksOnALocalFileSystem) {
  EXPECT_EQ(platform::detect_lock_kind(dir.path()), LockKind::ofd);
  EXPECT_EQ(platform::detect_lock_kind(path), LockKind::ofd);
  EXPECT_EQ(platform::detect_lock_kind(dir / "NONE/X"), LockKind::none);
}

// The host's calls, counting the lock calls; the first one fails (a probe
// that the file system cannot answer) when told to.
struct LockCallCounter {
  static inline int calls_made = 0;
  static inline bool fail_next = false;
  static int fcntl_lock(int fd, int command, struct flock* lock) {
    ++calls_made;
    if (fail_next) {
      fail_next = false;
      errno = EIO;
      return -1;
    }
    return platform::host_os_calls().fcntl_lock(fd, command, lock);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) { t.fcntl_lock = fcntl_lock; });
  }
};

// A kind found on an open file holds for its file system: another file
// there, or a path with a file of it known, is answered without a call. A
// probe that failed is no finding: the next file is probed again.
TEST_F(HostFileTest, ALockKindFoundOnAFileHoldsForItsFileSystemAndAFailedProbeIsMadeAgain) {
  write_file(dir / "OTHER.DAT", "o");
  platform::forget_run_host_state();
  HostFile first = open_existing();
  HostFile other = HostFile::open(dir / "OTHER.DAT", false).file;
  platform::set_os_calls(&LockCallCounter::calls());
  LockCallCounter::calls_made = 0;
  LockCallCounter::fail_next = true;
  const LockKind failed = platform::detect_lock_kind(first);
  const LockKind probed = platform::detect_lock_kind(other);
  const int probes = LockCallCounter::calls_made;
  const LockKind again = platform::detect_lock_kind(first);
  const LockKind by_path = platform::detect_lock_kind(dir.path(), platform::identity_of(path));
  const int later = LockCallCounter::calls_made - probes;
  platform::set_os_calls(nullptr);
  EXPECT_EQ(failed, LockKind::none);
  EXPECT_EQ(probed, LockKind::ofd);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(again, LockKind::ofd);
  EXPECT_EQ(by_path, LockKind::ofd);
  EXPECT_EQ(later, 0) << "found once for the file system";
  platform::forget_run_host_state();
}

// Where the kind is not known, the caller's own lock is the probe: one
// call, and the lock is really had (another open of the file is kept out
// until it is given up). A region held elsewhere still tells the kind; a
// kind known already costs no call and takes nothing.
TEST_F(HostFileTest, ALockThatProbesTheKindIsHadAndABusyRegionStillTellsTheKind) {
  platform::forget_run_host_state();
  HostFile first = open_existing();
  HostFile second = open_existing();
  platform::set_os_calls(&LockCallCounter::calls());
  LockCallCounter::calls_made = 0;
  platform::RegionLock taken;
  EXPECT_EQ(platform::detect_lock_kind_locking(first, 100, 1, taken), LockKind::ofd);
  EXPECT_EQ(LockCallCounter::calls_made, 1);
  EXPECT_TRUE(taken.held());
  EXPECT_EQ(second.lock(100, 1, LockKind::ofd), platform::LockResult::conflict);
  EXPECT_TRUE(taken.release());
  {
    platform::RegionLock busy(second, 100, 1, LockKind::ofd);
    ASSERT_TRUE(busy.held());
    platform::forget_run_host_state();
    EXPECT_EQ(platform::detect_lock_kind_locking(first, 100, 1, taken), LockKind::ofd);
    EXPECT_FALSE(taken.held());
  }
  LockCallCounter::calls_made = 0;
  EXPECT_EQ(platform::detect_lock_kind_locking(first, 100, 1, taken), LockKind::ofd);
  EXPECT_EQ(LockCallCounter::calls_made, 0) << "known for the file system";
  EXPECT_FALSE(taken.held());
  platform::set_os_calls(nullptr);
  platform::forget_run_host_state();
}

// Until the file is first locked, written or cut, its end is the length
// its open saw; from then on it is read when asked, so that another
// process's writes before the lock count.
TEST_F(HostFileTest, TheEndIsTheLengthTheOpenSawUntilTheFileIsLockedWrittenOrCut) {
  auto grow = [&](std::size_t bytes) { write_file(path, read_file(path) + std::string(bytes, 'y')); };
  struct Case {
    const char* name;
    void (*act)(HostFile&);
  } cases[] = {
      {"locked", [](HostFile& f) { EXPECT_EQ(f.lock(0, 1, LockKind::ofd), LockResult::locked); }},
      {"locked, no lock kind", [](HostFile& f) { EXPECT_EQ(f.lock(0, 1, LockKind::none), LockResult::locked); }},
      {"written", [](HostFile& f) { EXPECT_EQ(f.write_at("z", 1, 0), 1); }},
      {"cut", [](HostFile& f) { EXPECT_TRUE(f.truncate(250)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, std::string(200, 'x'));
    HostFile file = open_existing();
    grow(100);
    EXPECT_EQ(file.end_offset(), 200);
    c.act(file);
    EXPECT_EQ(file.end_offset(), std::string(c.name) == "cut" ? 250 : 300);
  }
}

TEST_F(HostFileTest, OpenErrorsAreClassified) {
  write_file(dir / "plain", "p");
  struct Case {
    std::string path;
    bool create;
    OpenError expected;
  } cases[] = {
      {dir / "MISSING.DAT", false, OpenError::not_found},
      {dir / "NODIR/MISSING.DAT", false, OpenError::path_not_found},
      {dir / "NODIR/MISSING.DAT", true, OpenError::path_not_found},
      {dir / "plain/MISSING.DAT", false, OpenError::path_not_found},
      {dir.path(), false, OpenError::lasting},  // a directory: waiting cannot cure it
      {dir / "msgs.dat", false, OpenError::none},  // another case of MSGS.DAT
  };
  for (const Case& c : cases) {
    platform::OpenedFile opened = HostFile::open(c.path, c.create);
    EXPECT_EQ(opened.error, c.expected) << c.path;
    EXPECT_EQ(opened.file.is_open(), c.expected == OpenError::none) << c.path;
    EXPECT_EQ(opened.error_number != 0, c.expected != OpenError::none) << c.path;
  }
  if (geteuid() != 0) {  // permissions do not stop root
    chmod((dir / "plain").c_str(), 0444);
    platform::OpenedFile refused = HostFile::open(dir / "plain", false);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error, OpenError::lasting);
    EXPECT_EQ(refused.error_number, EACCES);
    platform::OpenedFile reader = HostFile::open_read_only(dir / "plain");
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.error, OpenError::none);
  }
}

TEST_F(HostFileTest, CreateMakesMissingFilesAndNeverTruncates) {
  HostFile existing = HostFile::open(dir / "msgs.dat", true).file;
  ASSERT_TRUE(existing.is_open());
  EXPECT_EQ(existing.facts().size, 200);
  existing.close();
  EXPECT_EQ(read_file(path), std::string(200, 'x'));

  HostFile fresh = HostFile::open(dir / "NEW.DAT", true).file;
  ASSERT_TRUE(fresh.is_open());
  EXPECT_EQ(fresh.facts().size, 0);
  EXPECT_TRUE(testing_support::exists(dir / "NEW.DAT"));
}

TEST_F(HostFileTest, PositionedTransfers) {
  HostFile file = open_existing();
  EXPECT_EQ(file.write_at("abc", 3, 198), 3);  // grows the file past its end
  EXPECT_EQ(file.facts().size, 201);
  char buffer[16] = {};
  EXPECT_EQ(file.read_at(buffer, sizeof buffer, 197), 4);  // short at the end
  EXPECT_EQ(std::string(buffer, 4), "xabc");
  EXPECT_EQ(file.read_at(buffer, sizeof buffer, 500), 0);
  file.close();
  EXPECT_EQ(file.read_at(buffer, 1, 0), -1);
  EXPECT_EQ(file.facts().size, -1);
}

TEST_F(HostFileTest, WholeFiles) {
  std::string bytes("a\0b\r\n\x1a", 6);
  EXPECT_TRUE(platform::write_whole_file(dir / "msgs.dat", bytes));  // replaces MSGS.DAT
  std::string back;
  EXPECT_TRUE(platform::read_whole_file(path, back));
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(testing_support::exists(dir / "msgs.dat"));
  EXPECT_FALSE(platform::read_whole_file(dir / "NONE", back));
  EXPECT_FALSE(platform::write_whole_file(dir / "NODIR/X", bytes));
}

// Past the file size limit a write fails without ending the process, and a
// whole file that could not be written is not left behind.
TEST_F(HostFileTest, WritesPastTheFileSizeLimitFail) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::ignore_file_size_signal();
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    if (platform::write_whole_file(dir / "BIG.DAT", std::string(100, 'b'))) _exit(11);
    if (testing_support::exists(dir / "BIG.DAT")) _exit(12);
    HostFile file = HostFile::open(dir / "BIG.DAT", true).file;
    if (file.write_at(std::string(100, 'b').data(), 100, 0) != 16) _exit(13);
    if (file.write_at("b", 1, 16) != -1) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Standard input that never pauses (each read fills the buffer): its read
// stops at a signal, though no read is interrupted by it, and once more
// than the limit has come; nothing read is kept.
int endless_reads = 0;
ssize_t endless_read(int fd, void* buffer, std::size_t count) {
  if (fd != 0) return ::read(fd, buffer, count);
  std::memset(buffer, 'x', count);
  if (++endless_reads == 4) std::raise(SIGTERM);
  return static_cast<ssize_t>(count);
}

TEST(StandardInput, AStreamThatNeverPausesStopsAtASignalOrPastTheLimit) {
  const platform::OsCalls& endless = testing_support::host_calls_with([](platform::OsCalls& c) { c.read = endless_read; });
  auto signalled = testing_support::run_in_child([&] {
    alarm(10);  // a read that never stops is killed
    platform::set_os_calls(&endless);
    platform::catch_interrupts();
    const platform::StandardInput in = platform::read_standard_input();
    return in.interrupted && in.bytes.empty() && !in.too_large ? 0 : 1;
  });
  EXPECT_EQ(signalled.status, 0) << signalled.output;
  auto limited = testing_support::run_in_child([&] {
    alarm(10);
    platform::set_os_calls(&endless);
    const platform::StandardInput in = platform::read_standard_input(100000);
    return in.too_large && in.bytes.empty() && !in.interrupted ? 0 : 1;
  });
  EXPECT_EQ(limited.status, 0) << limited.output;
}

}  // namespace
