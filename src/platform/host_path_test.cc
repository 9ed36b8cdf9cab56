#include "platform/host_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cctype>

#include "platform/os_calls.h"
#include "test_support.h"

namespace {

using testing_support::make_directory;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string to_dos(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// A board tree whose names use every kind of letter case.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_directory(dir / "MWork/Msgs");
    make_directory(dir / "tribbs/Node1");
    write_file(dir / "MWork/Msgs/Board1.Dat", "b");
    write_file(dir / "MWork/Users.dat", "mixed");
    write_file(dir / "MWork/USERS.DAT", "upper");
    write_file(dir / "MWork/users.DAT", "lower-name");
    write_file(dir / "news.txt", "n");
  }
  void TearDown() override { platform::clear_drive_directories(); }
  TempDir dir;
};

TEST_F(HostPathTest, MatchesEveryComponentRegardlessOfCase) {
  const std::string root = dir.path();
  struct Case {
    std::string input, expected;
  } cases[] = {
      {root + "\\MWORK\\MSGS\\BOARD1.DAT", root + "/MWork/Msgs/Board1.Dat"},
      {root + "/mwork/msgs/board1.dat", root + "/MWork/Msgs/Board1.Dat"},
      // A start directory joined with a backslash.
      {root + "\\NEWS.TXT", root + "/news.txt"},
      // Repeated separators of both kinds collapse.
      {root + "\\\\MWORK//\\MSGS\\", root + "/MWork/Msgs"},
      // Exact case wins over the other variants.
      {root + "/MWork/Users.dat", root + "/MWork/Users.dat"},
      {root + "/MWork/users.DAT", root + "/MWork/users.DAT"},
      // No exact match: the first variant in byte order.
      {root + "/MWORK/users.dat", root + "/MWork/USERS.DAT"},
      // Missing components keep their spelling, also after the first missing one.
      {root + "\\MWORK\\NEW.DAT", root + "/MWork/NEW.DAT"},
      {root + "\\MWORK\\NEWDIR\\MSGS\\X.DAT", root + "/MWork/NEWDIR/MSGS/X.DAT"},
      // "." and ".." are kept as they are.
      {root + "/MWORK/../NEWS.TXT", root + "/MWork/../news.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::resolve_path(c.input), c.expected) << c.input;
}

TEST_F(HostPathTest, UpperCasedAbsolutePathFindsTheTree) {
  // The configuration reader upper-cases its lines, the host root included.
  std::string input = upper(dir / "MWork/Msgs/Board1.Dat");
  EXPECT_EQ(read_file(platform::resolve_path(input)), "b");
}

// The host's calls, counting the directory listings.
struct ListingCounter {
  static inline int listings = 0;
  static ssize_t getdents64(int fd, void* b, std::size_t n) {
    ssize_t got = platform::host_os_calls().getdents64(fd, b, n);
    listings += got > 0;
    return got;
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) { t.getdents64 = getdents64; });
  }
};

// The host's calls, counting the directory listings and the stat and lstat
// calls.
struct LookupCounter {
  static inline int listings = 0;
  static inline int stats = 0;
  static ssize_t getdents64(int fd, void* b, std::size_t n) {
    ssize_t got = platform::host_os_calls().getdents64(fd, b, n);
    listings += got > 0;
    return got;
  }
  static int stat(const char* path, struct stat* st) {
    ++stats;
    return platform::host_os_calls().stat(path, st);
  }
  static int lstat(const char* path, struct stat* st) {
    ++stats;
    return platform::host_os_calls().lstat(path, st);
  }
  static const platform::OsCalls& calls() {
    return testing_support::host_calls_with([](platform::OsCalls& t) {
      t.getdents64 = getdents64;
      t.stat = stat;
      t.lstat = lstat;
    });
  }
};

TEST_F(HostPathTest, EveryDirectoryOfARunIsListedOnceAlsoWhenAPathEndsInIt) {
  // A board path as the configuration reader hands it on: upper-cased, every
  // component a case variant of the directory on the host.
  platform::forget_known_directories();
  const std::string board = upper(dir / "tribbs/Node1");
  platform::set_os_calls(&ListingCounter::calls());
  ListingCounter::listings = 0;
  const std::string first = platform::resolve_path(board);
  const int first_listings = ListingCounter::listings;
  EXPECT_EQ(platform::resolve_path(board), first);
  EXPECT_EQ(platform::resolve_path(board + "\\X.DAT"), first + "/X.DAT");
  const int later_listings = ListingCounter::listings - first_listings;
  platform::set_os_calls(nullptr);
  EXPECT_EQ(first, dir / "tribbs/Node1");
  EXPECT_GT(first_listings, 0);
  EXPECT_EQ(later_listings, 1) << "only the missing X.DAT is looked for among Node1's entries";
  // A file is not remembered: it may be made again in another letter case.
  EXPECT_EQ(platform::resolve_path(dir.path() + "\\NEWS.TXT"), dir / "news.txt");
  ASSERT_EQ(std::rename((dir / "news.txt").c_str(), (dir / "News.txt").c_str()), 0);
  EXPECT_EQ(platform::resolve_path(dir.path() + "\\NEWS.TXT"), dir / "News.txt");
}

// A board path upper-cased by the configuration reader, beside the start
// directory: the directories the start directory lies in are taken as the
// host spells them, without a listing and before a case variant that sorts
// first; the rest is matched as before.
TEST_F(HostPathTest, TheStartDirectorysOwnSpellingIsTakenWithoutAListing) {
  make_directory(dir / "Tribbs");  // sorts before "tribbs"
  make_directory(dir / "tribbs/Board/MWork");
  write_file(dir / "tribbs/Board/SYSDAT1.DAT", "s");
  const std::string saved = platform::current_directory();
  platform::forget_known_directories();
  ASSERT_EQ(chdir((dir / "tribbs/Node1").c_str()), 0);
  ASSERT_EQ(platform::current_directory(), dir / "tribbs/Node1");
  platform::set_os_calls(&LookupCounter::calls());
  LookupCounter::listings = 0;
  const std::string board = platform::resolve_path(upper(dir / "tribbs/Board"));
  const int listings = LookupCounter::listings;
  // Found as spelled below a resolved directory: one call each, nothing
  // listed, and MWork remembered on the way.
  LookupCounter::stats = 0;
  const bool system_file = platform::file_exists(upper(dir / "tribbs/Board") + "\\SYSDAT1.DAT");
  const bool mwork = platform::file_exists(upper(dir / "tribbs/Board") + "\\MWork\\.");
  const int stats = LookupCounter::stats;
  const bool missing = platform::file_exists(upper(dir / "tribbs/Board") + "\\MWork\\NONE.DAT");
  const int missing_stats = LookupCounter::stats - stats;
  const int later_listings = LookupCounter::listings - listings;
  platform::set_os_calls(nullptr);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(board, dir / "tribbs/Board");
  EXPECT_EQ(listings, 1) << "only Board is looked for among the entries of tribbs";
  EXPECT_TRUE(system_file);
  EXPECT_TRUE(mwork);
  EXPECT_FALSE(missing);
  EXPECT_EQ(stats, 2);
  EXPECT_EQ(missing_stats, 3) << "the exact spelling, NONE.DAT below the remembered MWork, the resolved path";
  EXPECT_EQ(later_listings, 1) << "only the missing NONE.DAT is looked for";
  platform::forget_known_directories();
  // Elsewhere the first variant in byte order still wins.
  EXPECT_EQ(platform::resolve_path(upper(dir / "tribbs")), dir / "Tribbs");
}

// A configuration value read in upper case, with its spelling as written
// preferred: found without a listing when the spelling is the host's, and
// taken before a case variant spelled exactly as the upper-cased value; a
// spelling as written that names nothing costs one look, and the path
// resolves as before. A DRIVE_x directory's spelling counts below a drive.
TEST_F(HostPathTest, ASpellingAsWrittenIsTriedFirstWithoutAListing) {
  make_directory(dir / "tribbs/Board/MWork");
  make_directory(dir / "tribbs/BOARD");  // the upper-cased value, spelled exactly
  make_directory(dir / "Drives/cee/Bbs");
  const std::string saved = platform::current_directory();
  platform::forget_known_directories();
  ASSERT_EQ(chdir((dir / "tribbs/Node1").c_str()), 0);
  platform::current_directory();
  platform::prefer_spelling(dir / "tribbs/Board");
  platform::prefer_spelling(dir / "Gone/Board");  // nothing there
  platform::set_os_calls(&LookupCounter::calls());
  LookupCounter::listings = 0;
  LookupCounter::stats = 0;
  const std::string board = platform::resolve_path(upper(dir / "tribbs/Board"));
  const int stats = LookupCounter::stats;
  const std::string mwork = platform::resolve_path(upper(dir / "tribbs/Board") + "\\MWORK");
  const bool system_dir = platform::file_exists(upper(dir / "tribbs/Board") + "\\MWORK\\.");
  const int listings = LookupCounter::listings;
  const std::string gone = platform::resolve_path(upper(dir / "Gone/Board"));
  platform::set_os_calls(nullptr);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(board, dir / "tribbs/Board");
  EXPECT_EQ(stats, 1) << "the start directory's own spelling above it, one look for Board";
  EXPECT_EQ(mwork, dir / "tribbs/Board/MWork");
  EXPECT_TRUE(system_dir);
  EXPECT_EQ(listings, 1) << "only MWORK, which was not written in another case, is looked for";
  EXPECT_EQ(gone, upper(dir / "Gone/Board").replace(0, dir.path().size(), dir.path()));

  platform::forget_known_directories();
  platform::forget_preferred_spellings();
  platform::set_drive_directory('C', upper(dir / "Drives/cee"));
  platform::prefer_spelling(dir / "Drives/cee");
  platform::prefer_spelling(upper(dir / "Drives/cee") + "/Bbs");
  EXPECT_EQ(platform::resolve_path("C:\\BBS"), dir / "Drives/cee/Bbs");
  platform::forget_preferred_spellings();
  platform::forget_known_directories();
  EXPECT_EQ(platform::resolve_path(upper(dir / "tribbs/Board")), dir / "tribbs/BOARD")
      << "without a spelling to prefer, the exact one wins";
}

// A file below a directory written in its own spelling (TRIBBS_PATH read in
// upper case) is found with the directory's look and one stat, and it is
// the entry spelled exactly as asked, as the resolution would give; a name
// that exists only in another case is still found.
TEST_F(HostPathTest, AStatBelowADirectorySpelledItsOwnWayTakesTheExactEntryInOneCall) {
  const std::string saved = platform::current_directory();
  platform::forget_known_directories();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  platform::current_directory();
  platform::prefer_spelling(dir / "MWork");
  platform::set_os_calls(&LookupCounter::calls());
  LookupCounter::listings = 0;
  LookupCounter::stats = 0;
  struct stat st {};
  const int found = platform::stat_path(upper(dir / "MWork") + "\\USERS.DAT", &st);
  const int stats = LookupCounter::stats;
  struct stat other {};
  const int in_any_case = platform::stat_path(upper(dir / "MWork") + "\\MSGS\\BOARD1.DAT", &other);
  platform::set_os_calls(nullptr);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  platform::forget_preferred_spellings();
  platform::forget_known_directories();
  EXPECT_EQ(found, 0);
  EXPECT_EQ(st.st_size, 5) << "USERS.DAT itself, not a case variant";
  EXPECT_EQ(stats, 2) << "MWork as written, then the file";
  EXPECT_EQ(LookupCounter::listings, 2) << "only for the names found in another case";
  EXPECT_EQ(in_any_case, 0);
  EXPECT_EQ(other.st_size, 1);
}

TEST_F(HostPathTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  std::string saved = platform::current_directory();
  ASSERT_TRUE(platform::change_directory(upper(dir.path())));
  EXPECT_EQ(platform::current_directory(), dir.path());
  EXPECT_EQ(read_file(platform::resolve_path("MWORK\\USERS.DAT")), "upper");
  EXPECT_EQ(read_file(platform::resolve_path("mwork\\msgs\\board1.dat")), "b");
  EXPECT_TRUE(platform::file_exists("NEWS.TXT"));
  EXPECT_FALSE(platform::file_exists("MWORK\\NONE.DAT"));
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST_F(HostPathTest, DriveLetters) {
  const std::string root = dir.path();
  // Without a mapping the letter goes and the rest is taken from the host root.
  EXPECT_EQ(platform::resolve_path("C:" + to_dos(upper(root)) + "\\TRIBBS\\NODE1"), root + "/tribbs/Node1");

  platform::set_drive_directory('c', upper(root) + "/TRIBBS");
  EXPECT_EQ(platform::resolve_path("C:\\NODE1\\X.DAT"), root + "/tribbs/Node1/X.DAT");
  EXPECT_EQ(platform::resolve_path("c:\\node1"), root + "/tribbs/Node1");
  // Other letters are not affected.
  EXPECT_EQ(platform::resolve_path("D:" + to_dos(root) + "\\NEWS.TXT"), root + "/news.txt");

  platform::clear_drive_directories();
  EXPECT_EQ(platform::resolve_path("C:\\NODE1"), "/NODE1");
}

TEST_F(HostPathTest, ClearReadOnlyResolvesItsPath) {
  const std::string root = dir.path();
  chmod((dir / "news.txt").c_str(), 0444);
  EXPECT_TRUE(platform::clear_read_only(root + "\\NEWS.TXT"));
  struct stat st;
  ASSERT_EQ(stat((dir / "news.txt").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_FALSE(platform::clear_read_only(root + "\\MISSING.TXT"));
}

TEST_F(HostPathTest, ADirectoryThatWentIsLookedUpAgain) {
  const std::string root = dir.path();
  EXPECT_EQ(platform::resolve_path(root + "\\MWORK\\MSGS\\BOARD1.DAT"), root + "/MWork/Msgs/Board1.Dat");
  // The directory comes back in another letter case while the process runs.
  ASSERT_EQ(std::rename((dir / "MWork").c_str(), (dir / "mwork").c_str()), 0);
  EXPECT_EQ(platform::resolve_path(root + "\\MWORK\\MSGS\\BOARD1.DAT"), root + "/mwork/Msgs/Board1.Dat");
  ASSERT_EQ(std::rename((dir / "mwork").c_str(), (dir / "MWORK").c_str()), 0);
  std::string used;
  int fd = platform::open_path(root + "\\mwork\\msgs\\board1.dat", O_RDONLY, &used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, root + "/MWORK/Msgs/Board1.Dat");
}

TEST_F(HostPathTest, OpenFindsTheSameEntryAsTheResolution) {
  const std::string root = dir.path();
  std::string used;
  // No exact spelling: the first variant in byte order, also when creating.
  int fd = platform::open_path(root + "\\MWORK\\users.dat", O_RDWR | O_CREAT, &used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, root + "/MWork/USERS.DAT");
  EXPECT_EQ(read_file(used), "upper");
  fd = platform::open_path(root + "/MWork/users.DAT", O_RDONLY, &used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, root + "/MWork/users.DAT");
  // A missing file is created with the program's spelling, or reported missing.
  EXPECT_LT(platform::open_path(root + "\\MWORK\\NEW.DAT", O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
  fd = platform::open_path(root + "\\MWORK\\NEW.DAT", O_RDWR | O_CREAT, &used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, root + "/MWork/NEW.DAT");
  EXPECT_TRUE(testing_support::exists(dir / "MWork/NEW.DAT"));
}

}  // namespace
