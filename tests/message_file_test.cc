// The user's message file through a run: read once as a DOS text file and
// never written, whatever it is (a symlink, a hard link, a file elsewhere,
// one of several names that differ in case) and whatever stands beside it
// (case variants, things at the names interrupted runs used); what is not
// a regular file, or is one of the run's own files, is refused untouched.
// What interrupted runs left at those names: leftovers_test.cc.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "bbsdata/texts.h"
#include "lock_holder.h"
#include "run_fixture.h"
#include "run_harness.h"

namespace {

using run_fixture::BoardRun;
using testing_support::exists;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// Runs the program as a separate process against a sample board built for each case, then checks
// exit status, output, the messages stored in conference 1 and the bytes of the letter. Most tests
// walk a table whose cases each get a new BoardRun, so nothing one case leaves behind reaches the
// next. Where a run must stand still at a known point, a lock on a board record is taken first,
// the run is started in the background, and it is then killed or signalled. Helpers that record
// directory entries or file identity are called before and after a run, and the two results
// compared. The constant is the signature line expected after a letter's own text, trailing blank
// included.
const std::string kSignature = "By VARO v2.00b3 ";

// Polls a condition that another process brings about. It tests before the first sleep, so a
// condition already met costs no time, and gives up after 2000 rounds of 5 ms, about 10 s. The
// caller has to check the result, since false means that time ran out.
bool wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Each line has 38 characters plus the digits of its number. The digits of 0 to 499 add up to 10 +
// 180 + 1200 = 1390, so the text is 500 * 38 + 1390 = 20390 bytes long, past the 16384 the case
// needs.
std::string big_text() {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " " + std::string(30, 'x') + "\r\n";
  return text;
}

TEST(MessageFile, EveryKindOfTextIsPostedAndLeftByteForByte) {
  struct Case {
    const char* name;
    // A std::string with a given length, because one case contains a zero byte that would end a C
    // string. Its 24 bytes are 6 for the first line, 1 for Ctrl-Z, 13 for the junk, 2 for the line
    // end and 2 for the last two bytes.
    std::string file;
    std::vector<std::string> first_lines;  // what the posting stores first
  } cases[] = {
      {"DOS text", "Hello @FIRST@\r\nBye\r\n", {"Hello John", "Bye", kSignature}},
      {"LF only", "one @FIRST@\ntwo\n", {"one John", "two", kSignature}},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e @FIRST@\n", {"Gr\x81\xE1" "e John", kSignature}},
      // The text ends at the Ctrl-Z; the signature still follows it.
      {"bytes after Ctrl-Z", std::string("text\r\n\x1Atrailing junk\r\n\0\xFF", 24), {"text", kSignature}},
      {"last line without its end", "a\r\nb", {"a", "b" + kSignature}},
      {"larger than 16384 bytes", big_text(), {"line 0 " + std::string(30, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    run.write_message(c.file);
    auto result = run.varo("/T=#2", 1);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(run.message(), c.file);
    EXPECT_TRUE(run.temporaries_gone());
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    // The large letter lists just its first line, so more stored lines than expected are allowed.
    // Fewer must stop the test here, because the loop below indexes the stored lines by the
    // expected count.
    ASSERT_GE(posted[0].lines.size(), c.first_lines.size());
    for (std::size_t i = 0; i < c.first_lines.size(); ++i) EXPECT_EQ(posted[0].lines[i], c.first_lines[i]);
    EXPECT_EQ(posted[0].text.find("trailing junk"), std::string::npos);
  }
}

// A directory in the file's place makes opening for writing fail even for root, whom permission
// bits would not stop. The file has to go first, as a directory cannot be created over it.
void make_unopenable(const BoardRun& run, const std::string& bbs_name) {
  std::filesystem::remove(run.board_path(bbs_name));
  std::filesystem::create_directory(run.board_path(bbs_name));  // no file can be opened there
}

TEST(MessageFile, EveryStopLeavesTheTextAsItWas) {
  struct Case {
    const char* name;
    std::string to;
    int conference;
    int status;
    std::string says;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // run as their argument. Null means that the board stays as built and the arguments alone
    // cause the stop.
    void (*spoil)(BoardRun&);
  } cases[] = {
      {"invalid conference", "/T=ALL", 9, 255, "Invalid conference number!", nullptr},
      {"conference 0", "/T=ALL", 0, 255, "Invalid conference number!", nullptr},
      {"bad /T=#", "/T=#13", 1, 255, "Error in /TO=#xxx parameter !", nullptr},
      {"node without a who's-on record", "/T=@USER", 1, 255, "NODE_NUMBER",
       [](BoardRun& r) {
         // The program is another process and cannot see this object, so the changed node number
         // has to be written out before the run starts.
         r.config.node_number = "9";
         r.write_config();
       }},
      {"BBS file that cannot be opened", "/T=ALL", 1, 1, "Unable to open:",
       [](BoardRun& r) { make_unopenable(r, "MWORK\\USERS.SPF"); }},
      {"text file that cannot be opened during the posting", "/T=#2", 1, 1, "Unable to open:",
       [](BoardRun& r) { make_unopenable(r, "MWORK\\M0001.TXT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun run;
    const std::string text = "Dear @FIRST@,\nplain LF text\n";
    run.write_message(text);
    if (c.spoil) c.spoil(run);
    // Open retries pause 1 ms here instead of a second.
    auto result = run.varo(c.to, c.conference, "", "/F=Carla_Mendes", "0", VARO_FASTPAUSE_BINARY);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(run.message(), text);
    EXPECT_TRUE(run.temporaries_gone());
    // This holds for the case where M0001.TXT cannot be opened too: a posting that stops there
    // must not leave a header without its text.
    EXPECT_TRUE(run.board_bytes("MWORK\\M0001.HDR").empty());
  }
}

TEST(MessageFile, MissingMessageFileIsRefusedAndNothingIsCreated) {
  BoardRun run;
  auto result = run.varo("/T=ALL", 1);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("ERROR   : "), std::string::npos);
  EXPECT_NE(result.output.find("Unable to open: " + bbsdata::upper_ascii(run.path("msg.txt"))), std::string::npos)
      << result.output;
  // Standard error has the path as the host spells it.
  EXPECT_EQ(result.output.rfind("varo: cannot read the letter " + run.path("msg.txt") + ": no such file\n", 0), 0u)
      << result.output;
  // Opening with a create flag would leave an empty letter or empty board files behind, so a
  // refusal has to be checked for absence as well as for its message.
  EXPECT_FALSE(exists(run.path("msg.txt")));
  EXPECT_TRUE(run.temporaries_gone());
  EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.HDR")));
  EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.TXT")));
}

// What the start directory holds, entry by entry (the board and the log
// aside): a file's bytes, a link's target, a directory or a FIFO.
std::map<std::string, std::string> start_entries(const BoardRun& run) {
  // A map keeps the entries sorted by name, so two results compare equal whatever order the
  // directory is listed in.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(run.dir.path())) {
    std::string name = entry.path().filename().string();
    if (name == "bbs" || name == "varo.log") continue;
    // symlink_status describes the entry itself. Following links would record a symlink as the
    // file it points to, and a replaced link could go unnoticed.
    auto status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(status)) entries[name] = "file " + read_file(entry.path().string());
    else if (fs::is_directory(status)) entries[name] = "directory";
    else entries[name] = "other";
  }
  return entries;
}

// Holds a run inside its posting to user 3 (at the recipient's record of
// USERS.SPM, after the header is written) and kills it there.
void kill_inside_a_posting(BoardRun& run) {
  // Records here are 13 bytes long and user 3 in conference 1, with 6 conferences to a user, has
  // record 2 * 6 + 1 = 13. It therefore starts at byte 12 * 13 = 156.
  testing_support::LockHolder lock(run.board_path("MWORK\\USERS.SPM"), 12 * 13, 13);
  ASSERT_TRUE(lock.locked());
  harness::Run killed({VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=#3", "/S=Hi", "0", "1", "msg.txt"},
                      run.dir.path());
  // One header of 1024 bytes shows that the posting has begun. The short sleep after it gives the
  // run time to get from the header to the locked record, and the kill has to come while the lock
  // is still held, or the posting could finish.
  ASSERT_TRUE(wait_for([&] { return run.board_bytes("MWORK\\M0001.HDR").size() == 1024; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  killed.kill_now();
  EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
}

TEST(MessageFile, NamesThatDifferOnlyInCaseAreNeverTouched) {
  const std::string text = "Dear @FIRST@,\r\nthe letter to post.\r\n";
  struct Case {
    const char* what;
    const char* variant;
    // Plays the whole scenario and checks its exit status itself, so one table can hold completed,
    // stopped and killed runs.
    std::function<void(BoardRun&)> run;
  } cases[] = {
      {"completed", "MSG.TXT", [](BoardRun& r) { EXPECT_EQ(r.varo("/T=#2").status, 0); }},
      {"completed", "Msg.Txt", [](BoardRun& r) { EXPECT_EQ(r.varo("/L=20").status, 0); }},
      {"stopped", "MSG.TXT", [](BoardRun& r) { EXPECT_EQ(r.varo("/T=#2", 9).status, 255); }},
      {"killed, then a normal run", "MSG.TXT",
       [](BoardRun& r) {
         // Both runs use the same board and start directory, so the second one meets whatever the
         // killed one left there.
         kill_inside_a_posting(r);
         EXPECT_EQ(r.varo("/T=#2").status, 0);
       }},
      {"killed, then a normal run", "Msg.Txt",
       [](BoardRun& r) {
         kill_inside_a_posting(r);
         EXPECT_EQ(r.varo("/T=#2").status, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " beside " + c.variant);
    BoardRun run;
    run.write_message(text);
    write_file(run.path(c.variant), "An older letter that must stay.\r\n");
    // The names older builds used, in another letter case: not the program's.
    write_file(run.path("VARO1.$$$"), "someone's file");
    write_file(run.path("VAROFILE.TMP"), "someone else's file");
    // Recorded after the letter and all its neighbours are in place. Comparing the whole map
    // afterwards catches a changed, a missing and an added entry alike.
    auto before = start_entries(run);
    c.run(run);
    EXPECT_EQ(start_entries(run), before);
    // The second line tells the right letter from its neighbour, whose text has no such line. The
    // stopped case stores no message, so the loop has nothing to check there.
    for (const auto& posted : run.messages(1)) EXPECT_EQ(posted.lines[1], "the letter to post.");
  }
}

TEST(MessageFile, WhatStandsAtATemporaryNameNeitherDelaysNorMisleadsTheRun) {
  for (const char* name : {"varofile.tmp", "varofile.pre", "varo1.$$$", "varofile.nam"}) {
    for (const char* thing : {"directory", "symlink", "dangling symlink", "FIFO"}) {
      SCOPED_TRACE(std::string(thing) + " at " + name);
      BoardRun run;
      run.write_message("Dear @FIRST@,\r\n");
      const std::string outside = run.dir / "bbs/outside.txt";  // not in the start directory
      write_file(outside, "the sysop's other file\r\n");
      const std::string at = run.path(name);
      std::string thing_name = thing;
      if (thing_name == "directory") fs::create_directory(at);
      if (thing_name == "symlink") fs::create_symlink(outside, at);
      // Writing through this link would create nowhere.txt, which is why that file's absence is
      // checked after the run.
      if (thing_name == "dangling symlink") fs::create_symlink(run.dir / "bbs/nowhere.txt", at);
      if (thing_name == "FIFO") { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }
      auto started = std::chrono::steady_clock::now();
      auto result = run.varo("/T=#2");  // the real pause: a wait would take a minute
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the run waited";
      ASSERT_EQ(run.messages(1).size(), 1u);
      EXPECT_EQ(run.messages(1)[0].lines[0], "Dear John,");
      EXPECT_EQ(read_file(run.path("msg.txt")), "Dear @FIRST@,\r\n");
      EXPECT_EQ(read_file(outside), "the sysop's other file\r\n");
      EXPECT_FALSE(exists(run.dir / "bbs/nowhere.txt"));
      // Looks at the entry without following it; a dangling symlink would otherwise appear to be
      // missing.
      auto status = fs::symlink_status(at);
      if (thing_name == "directory") { EXPECT_TRUE(fs::is_directory(status)); }
      if (thing_name == "FIFO") { EXPECT_TRUE(fs::is_fifo(status)); }
      if (thing_name == "symlink" || thing_name == "dangling symlink") {
        EXPECT_TRUE(fs::is_symlink(status)) << "a symlink is not the program's: it stays";
      }
    }
  }
}

// Tells whether a path still leads to the very same file. Writing a copy and renaming it into
// place would keep the bytes but change the inode, and breaking a hard link would change the link
// count. Times are left out because merely reading a file may change its access time.
struct Identity {
  dev_t device;
  ino_t inode;
  mode_t mode;
  uid_t owner;
  nlink_t links;
  bool operator==(const Identity&) const = default;
};
// Uses lstat, so for a symlink the result describes the link and would differ if a regular file
// had taken its place. If the call fails, the test is marked failed and the zeroed fields are
// returned.
Identity identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_nlink};
}

TEST(MessageFile, LinksFilesElsewhereAndPrivateFilesAreReadAsTheyAre) {
  const std::string letter = "Welcome @FIRST@!\r\n";
  struct Case {
    const char* what;
    std::string file;  // <File> as given
    std::function<void(BoardRun&, const std::string& shared)> make;
  } cases[] = {
      {"a symlink to a letter kept elsewhere", "msg.txt",
       [](BoardRun& r, const std::string& shared) { fs::create_symlink(shared, r.path("msg.txt")); }},
      {"a hard link to it", "msg.txt",
       [](BoardRun& r, const std::string& shared) { fs::create_hard_link(shared, r.path("msg.txt")); }},
      {"a file in a read-only directory", "", [](BoardRun&, const std::string& shared) {
         // Leaves the directory with read and search permission but no write permission, so an
         // ordinary user's run cannot create anything beside the letter.
         fs::permissions(fs::path(shared).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       }},
      {"a private file of another owner", "", [](BoardRun&, const std::string& shared) {
         chmod(shared.c_str(), 0600);
         // Giving a file away takes root's rights. For other users the owner stays the same and
         // the case covers just the private mode 0600.
         if (geteuid() == 0 && chown(shared.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       }},
      {"named like a backup of older builds", "varofile.tmp",
       [](BoardRun& r, const std::string& shared) { fs::copy_file(shared, r.path("varofile.tmp")); }},
      {"named like an owner record of older builds", "VAROFILE.NAM",
       [](BoardRun& r, const std::string& shared) { fs::copy_file(shared, r.path("VAROFILE.NAM")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    fs::create_directory(run.dir / "letters");
    const std::string shared = run.dir / "letters/welcome.txt";
    write_file(shared, letter);
    c.make(run, shared);
    const std::string given = c.file.empty() ? shared : c.file;
    // The program gets a bare name such as msg.txt and finds it from its start directory, while
    // the test process needs the full path. An empty name in the table stands for the shared
    // letter, where both are the same absolute path.
    const std::string host = c.file.empty() ? shared : run.path(c.file);
    // Has to follow make: a hard link raises the shared letter's link count from 1 to 2, and
    // another case changes mode and owner. Taken earlier, the identity would differ without the
    // run having done anything.
    Identity before = identity(host), shared_before = identity(shared);
    std::vector<std::string> argv{VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", given};
    auto result = testing_support::run_process(argv, run.dir.path());
    // Gives write permission back before any check can leave the test, because files in a
    // read-only directory could not be deleted when the temporary directory is cleaned up.
    fs::permissions(run.dir / "letters", fs::perms::owner_all);
    EXPECT_EQ(result.status, 0) << result.output;
    ASSERT_EQ(run.messages(1).size(), 1u);
    EXPECT_EQ(run.messages(1)[0].lines[0], "Welcome John!") << "expanded for the recipient";
    EXPECT_EQ(run.messages(1)[0].lines[1], kSignature);
    EXPECT_EQ(read_file(shared), letter) << "the letter is never signed";
    EXPECT_EQ(read_file(host), letter);
    EXPECT_TRUE(identity(host) == before) << "the same file, mode, owner and links as before";
    EXPECT_TRUE(identity(shared) == shared_before);
    // The letter called varofile.tmp occupies a temporary's name and has to stay, so that case is
    // exempt. VAROFILE.NAM does not match the lower-case prefix and still has to pass.
    EXPECT_TRUE(run.temporaries_gone() || c.file.rfind("varofile", 0) == 0);
  }
}

// A small tmpfs mounted for the life of the object (root only).
class Tmpfs {
 public:
  // A refused mount does not fail the test by itself: mounted() then returns false, the caller
  // decides, and the destructor unmounts nothing.
  explicit Tmpfs(const std::string& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = mount("varo-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the directory tree at once, even if something in it is
    // still in use; a plain unmount would fail as busy.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// Neither a rename nor a hard link can cross file systems, so a run that depended on one to keep
// the letter would fail here.
TEST(MessageFile, ALetterOnAnotherFileSystemIsPostedAndKept) {
  BoardRun run;
  // Declared after the BoardRun and so destroyed before it: the mount is gone by the time the
  // run's directory is cleaned up.
  Tmpfs letters(run.dir / "letters");
  if (!letters.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string letter = run.dir / "letters/letter.txt";
  write_file(letter, "Hello @FIRST@\r\n");
  auto result = testing_support::run_process(
      {VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", letter}, run.dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  ASSERT_EQ(run.messages(1).size(), 1u);
  EXPECT_EQ(run.messages(1)[0].lines[0], "Hello John");
  EXPECT_EQ(read_file(letter), "Hello @FIRST@\r\n");
  EXPECT_TRUE(run.temporaries_gone());
}

// A letter named by a DOS path: the drive letter maps to the host
// directory VARO.CFG gives for it, each part found in any letter case.
TEST(MessageFile, ALetterGivenWithADriveLetterIsReadFromThatDrive) {
  BoardRun run;
  testing_support::make_directory(run.dir / "dosc");
  testing_support::make_directory(run.dir / "dosc/Mail");
  const std::string letter = run.dir / "dosc/Mail/news.txt";
  write_file(letter, "News for @FIRST@\r\n");
  // The old configuration is read completely before write_file is called, so rewriting the same
  // path loses nothing. The / binds tighter than the +, so the directory path is formed before it
  // is joined to the setting's text.
  write_file(run.path("VARO.CFG"), read_file(run.path("VARO.CFG")) + "[DRIVE_C=" + run.dir / "dosc" + "]\r\n");
  const std::vector<std::string> args{"/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "C:\\MAIL\\NEWS.TXT"};
  // Both programs get the same arguments. The single message expected after the loop shows that
  // the preview displayed the letter without posting it.
  for (const char* binary : {VARO_PREVIEW_BINARY, VARO_BINARY}) {
    SCOPED_TRACE(binary);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = testing_support::run_process(argv, run.dir.path());
    EXPECT_EQ(result.status, 0) << result.output;
    // Building a std::string makes this a comparison of text; two const char pointers would be
    // compared by address.
    if (binary == std::string(VARO_PREVIEW_BINARY)) {
      EXPECT_NE(result.output.find("\nNews for John\n"), std::string::npos) << result.output;
    }
  }
  ASSERT_EQ(run.messages(1).size(), 1u);
  EXPECT_EQ(run.messages(1)[0].lines[0], "News for John");
  EXPECT_EQ(read_file(letter), "News for @FIRST@\r\n");
  EXPECT_EQ(testing_support::snapshot(run.dir / "dosc").size(), 1u) << "nothing is left beside the letter";
  EXPECT_TRUE(run.temporaries_gone());
}

// A run of the test build that notes its pauses in a file: a refusal that
// waited shows them.
testing_support::ProcessResult run_counting_pauses(const BoardRun& run, const std::vector<std::string>& argv,
                                                   int& pauses) {
  // Kept under bbs, which start_entries leaves out, so the pause log does not show up as a change
  // in the start directory.
  const std::string log = run.dir / "bbs/pauses";
  fs::remove(log);
  // Set in the test's own environment for the started program to inherit, and removed after the
  // run so that later runs do not write to this log.
  setenv("VARO_TEST_PAUSE_LOG", log.c_str(), 1);
  auto result = testing_support::run_process(argv, run.dir.path());
  unsetenv("VARO_TEST_PAUSE_LOG");
  // The size of the log is the count, one byte for each pause. The old log is removed above, or
  // its bytes would be counted again.
  pauses = static_cast<int>(read_file(log).size());
  return result;
}

TEST(MessageFile, WhatIsNoRegularFileOrIsTheRunsOwnIsRefusedAtOnceAndUntouched) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(BoardRun&)> make;
    std::string says;
  } cases[] = {
      {"a directory", "msg.txt", [](BoardRun& r) { fs::create_directory(r.path("msg.txt")); },
       "(a directory, not a text file)"},
      {"a FIFO", "msg.txt", [](BoardRun& r) { ASSERT_EQ(mkfifo(r.path("msg.txt").c_str(), 0644), 0); },
       "(a FIFO, not a text file)"},
      {"a character device", "/dev/zero", nullptr, "(a character device, not a text file)"},
      {"the log", "varo.log", [](BoardRun& r) { write_file(r.path("varo.log"), "an old log\r\n"); },
       "(the same file as varo.log)"},
      {"the log in another case", "VARO.LOG", [](BoardRun& r) { write_file(r.path("varo.log"), "an old log\r\n"); },
       "(the same file as varo.log)"},
      {"the configuration", "varo.cfg", nullptr, "(the same file as VARO.CFG)"},
      {"a symlink to the log", "link.txt",
       [](BoardRun& r) {
         write_file(r.path("varo.log"), "an old log\r\n");
         fs::create_symlink("varo.log", r.path("link.txt"));
       },
       "(the same file as varo.log)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    // Null where the thing exists already: the device belongs to the system and the configuration
    // to the sample board.
    if (c.make) c.make(run);
    const std::string host = c.file[0] == '/' ? c.file : run.path(c.file);
    auto before = start_entries(run);
    // start_entries skips the log, so its bytes are kept separately for the cases where the log
    // itself is named as the letter. In the other cases the run may write to it.
    const std::string log_before = exists(run.path("varo.log")) ? run.log() : "";
    // Starts at -1, so the 0 expected below has to come from an actual count.
    int pauses = -1;
    auto result = run_counting_pauses(
        run, {VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", c.file}, pauses);
    EXPECT_EQ(result.status, 255) << result.output;
    // The path is expected in capitals and the reason as written, for example /DEV/ZERO (a
    // character device, not a text file).
    EXPECT_NE(result.output.find("Unable to open: " + bbsdata::upper_ascii(host) + " " + c.says), std::string::npos)
        << result.output;
    EXPECT_EQ(pauses, 0) << "waiting cannot cure it";
    EXPECT_FALSE(exists(run.board_path("MWORK\\M0001.HDR")));
    const bool is_log = c.says == "(the same file as varo.log)";
    if (!is_log) before.erase("varo.log");
    auto after = start_entries(run);
    if (!is_log) after.erase("varo.log");
    EXPECT_EQ(after, before);
    if (is_log) { EXPECT_EQ(run.log(), log_before) << "not even a start line"; }
  }
}

template <std::size_t N>
std::string with_nul_bytes(const char (&literal)[N]) {
  // N includes the zero that ends the literal, so N - 1 keeps the embedded ones and drops that
  // last one. Two zero bytes, Hello and a line end make N = 10 and a string of 9 bytes; building
  // it from the bare pointer would stop at the first zero and give an empty string.
  return std::string(literal, N - 1);
}

TEST(MessageFile, ANulByteIsDroppedAndTheRestOfTheTextIsStored) {
  struct Case {
    const char* what;
    std::string file;
    std::string param1;
    std::vector<std::string> lines;
  } cases[] = {
      {"inside a line", with_nul_bytes("Dear @FIRST@,\r\nsee\0you\r\nBye\r\n"), "",
       {"Dear John,", "seeyou", "Bye", kSignature}},
      {"at the start of the text", with_nul_bytes("\0\0Hello\r\n"), "", {"Hello", kSignature}},
      // An empty line is stored as one blank, as always.
      {"with NoCheck@", with_nul_bytes("@FIRST@\0!\r\n\0\r\n"), "NoCheck@", {"@FIRST@!", " ", kSignature}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun run;
    run.write_message(c.file);
    auto result = run.varo("/T=#2", 1, c.param1);
    ASSERT_EQ(result.status, 0) << result.output;
    auto posted = run.messages(1);
    ASSERT_EQ(posted.size(), 1u);
    // Compares the complete list, so a line cut off at the zero byte, an extra line or a misplaced
    // signature fails.
    EXPECT_EQ(posted[0].lines, c.lines);
    EXPECT_EQ(posted[0].text.find('\0'), posted[0].text.size() - 1) << "one end byte, at the end";
    EXPECT_EQ(run.message(), c.file);
  }
}

TEST(MessageFile, ASignalEndsAWaitWithinASecondAndLeavesTheTextAlone) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    BoardRun run;
    const std::string text = "Dear @FIRST@,\r\n";
    run.write_message(text);
    // User 2's record is held for longer than a test may take: the run (the
    // real one, pausing a second between attempts) waits at it.
    testing_support::LockHolder lock(run.board_path("MWORK\\USERS.DAT"), 1024, 1024);
    ASSERT_TRUE(lock.locked());
    harness::Run waiting({VARO_BINARY, "/F=Carla_Mendes", "/T=#2", "/S=Hi", "0", "1", "msg.txt"}, run.dir.path());
    // Gives the run time to start, reach the locked record and begin pausing, so that the signal
    // arrives during the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto asked = std::chrono::steady_clock::now();
    kill(waiting.pid(), signal);
    auto ended = waiting.wait();
    // Allows for one full pause of a second plus half a second to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    // Status 1 is the program's own exit after it noticed the signal. Being ended by the signal
    // itself would show up as 128 plus its number, as with SIGKILL above.
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.output.find("Interrupted while waiting for: "), std::string::npos) << ended.output;
    EXPECT_EQ(run.message(), text);
    EXPECT_TRUE(run.messages(1).empty());
  }
}

}  // namespace

namespace {

TEST(RunTurn, ASecondRunInTheStartDirectoryWaitsItsTurnSaysSoAndThenPosts) {
  BoardRun run;
  run.write_message("hi\r\n");
  // The first run's turn: the byte a run locks in VARO.CFG, held a while by
  // another process.
  testing_support::LockHolder first(run.path("VARO.CFG"), off_t{1} << 40, 1, 400);
  // The locked byte lies at 2^40, far past the end of the file. Locks may cover bytes that do not
  // exist, so this one leaves the configuration's own bytes unlocked. Without the lock the run
  // would post at once and the test would show nothing about waiting.
  ASSERT_TRUE(first.locked());
  int pauses = 0;
  auto result = run_counting_pauses(run, {VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/T=ALL", "/S=Hi", "0", "1", "msg.txt"},
                                    pauses);
  EXPECT_EQ(result.status, 0) << result.output;
  // rfind with position 0 can match at the very start alone, so the notice has to be the first
  // thing the run prints.
  EXPECT_EQ(result.output.rfind("varo: another VARO run in this directory is posting: this run waits its turn (0 s)\n", 0),
            0u)
      << result.output;
  // Shows that the run really paused, and did not just print the notice and go on.
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(run.messages(1).size(), 1u) << "posted once the first run let go";
}

}  // namespace
