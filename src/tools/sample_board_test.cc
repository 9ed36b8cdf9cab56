/*
 * Builds sample boards in temporary directories and reads the written files back as raw bytes,
 * comparing them with the SampleBoard the builder returned. Helpers cut a fixed-size record out of
 * a file held in a string, probe an index as a name lookup does, and count its used slots. The
 * DefaultBoard fixture builds a default board for each of its tests; the remaining board tests
 * build their own, with other options or with rewrite_users applied afterwards. Tests tied to a
 * date set g_build_day and install build_day as the platform clock before building, then take it
 * out again so that later tests see the real date.
 */
#include "tools/sample_board.h"

#include <gtest/gtest.h>

#include "platform/pause.h"
#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/name_hash.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Slots are counted from 1 to kSlots below while hashes count from 0, so a name with hash h
// belongs in slot h + 1, and hash kSlots - 1 is the last slot.
constexpr long kSlots = bbsdata::index_entry::kSlotCount;
constexpr std::size_t kEntry = bbsdata::index_entry::kSize;

// The index counts from 0 and nothing is checked against the file's end, so callers establish the
// size first. The result is a view into file, which must outlive it: record(file, 2, 1024) covers
// bytes 2048 to 3071.
bbsdata::ConstBytes record(const std::string& file, std::size_t index, std::size_t size) {
  return bbsdata::ConstBytes(reinterpret_cast<const std::uint8_t*>(file.data()) + index * size, size);
}

std::string mwork(const TempDir& dir, const std::string& name) { return dir / ("MWORK/" + name); }

// What the BBS does to find a name: start at its hash slot + 1, walk on
// (wrapping from the last slot to the first) until the name or an empty slot.
// Returns the user number, or 0 when not found.
std::int32_t look_up(const std::string& index, const std::string& name) {
  long slot = bbsdata::name_hash(name) + 1;
  // The bound ends the search in a completely full index that lacks the name, where no empty slot
  // would stop it.
  for (long step = 0; step < kSlots; ++step) {
    // An index built with full_size_index off stops after its last used slot, so a slot beyond the
    // file counts as empty. With 65-byte entries, a file of 130 bytes holds slots 1 and 2; slot 3
    // would need 195 bytes and ends the search.
    if (static_cast<std::size_t>(slot) * kEntry > index.size()) return 0;
    bbsdata::ConstBytes entry = record(index, static_cast<std::size_t>(slot - 1), kEntry);
    std::string stored = bbsdata::get_text(entry, bbsdata::index_entry::kIndexName, bbsdata::index_entry::kIndexNameWidth);
    if (stored.empty()) return 0;
    // The first match wins, so of several users with one name the one met first on the walk is
    // returned.
    if (stored == name) return bbsdata::get_i32(entry, bbsdata::index_entry::kUserNumber);
    slot = slot == kSlots ? 1 : slot + 1;
  }
  return 0;
}

// An entry counts as used when its first byte, the first letter of the stored name, is not zero.
// Each comparison adds 0 or 1.
long used_slots(const std::string& index) {
  long used = 0;
  for (std::size_t i = 0; i < index.size() / kEntry; ++i) used += index[i * kEntry] != 0;
  return used;
}

// Reads the date through the platform clock, so it follows build_day while that is installed.
// Month and day are padded to two digits, such as 02-08, to match the start of a birth date.
std::string today_month_day() {
  platform::LocalTime now = platform::local_now();
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d", now.month, now.day);
  return text;
}

// Compares month and day and ignores the year: 02-08-71 matches on any 8 February.
bool born_today(const std::string& birth_date) { return birth_date.substr(0, 5) == today_month_day(); }

bool all_zero(bbsdata::ConstBytes bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// GoogleTest constructs the fixture anew for each test, so no test sees another's changes. dir
// must stay declared before board, because members are initialised in that order and the build
// needs the directory.
class DefaultBoard : public ::testing::Test {
 protected:
  TempDir dir;
  tools::SampleBoard board = tools::build_sample_board(dir.path());
};

TEST_F(DefaultBoard, FilesHaveTheSizesOfTheirRecords) {
  const std::size_t users = board.users.size();
  const std::size_t conferences = static_cast<std::size_t>(board.conference_count);
  EXPECT_EQ(read_file(dir / "SYSDAT1.DAT").size(), 4096u);
  EXPECT_EQ(read_file(mwork(dir, "USERS.DAT")).size(), users * 1024);
  // USERS.SPM holds one 13-byte record per user and conference: twelve users and six conferences
  // give 12 * 6 * 13 = 936 bytes.
  EXPECT_EQ(read_file(mwork(dir, "USERS.SPM")).size(), users * conferences * 13);
  EXPECT_EQ(read_file(mwork(dir, "MCONF.DAT")).size(), conferences * 1024);
  EXPECT_EQ(read_file(mwork(dir, "WHOSON.DAT")).size(), static_cast<std::size_t>(board.total_nodes) * 4096);
  EXPECT_EQ(read_file(mwork(dir, "FAREA.DAT")).size(), static_cast<std::size_t>(board.file_area_count) * 4096);
  // A full-size index has the same length however many users there are: 65521 * 65 = 4258865
  // bytes.
  EXPECT_EQ(read_file(mwork(dir, "USERS.IDX")).size(), 65521u * 65);
  EXPECT_EQ(read_file(mwork(dir, "ALIAS.IDX")).size(), 65521u * 65);
  EXPECT_TRUE(testing_support::exists(mwork(dir, "USERS.SPF")));
}

TEST_F(DefaultBoard, EveryNameAndAliasIsFoundFromItsHashSlot) {
  std::string names = read_file(mwork(dir, "USERS.IDX"));
  std::string aliases = read_file(mwork(dir, "ALIAS.IDX"));
  long alias_count = 0;
  for (std::size_t i = 0; i < board.users.size(); ++i) {
    const tools::SampleUser& user = board.users[i];
    EXPECT_EQ(look_up(names, user.name), static_cast<std::int32_t>(i + 1)) << user.name;
    if (user.alias.empty()) continue;
    ++alias_count;
    EXPECT_EQ(look_up(aliases, user.alias), static_cast<std::int32_t>(i + 1)) << user.alias;
  }
  // The lookups above would not notice surplus entries, so the used slots are counted as well: one
  // per user, and one per user with an alias.
  EXPECT_EQ(used_slots(names), static_cast<long>(board.users.size()));
  EXPECT_EQ(used_slots(aliases), alias_count);
  // Together with the next check this makes sure the cast exercises both branches of the loop,
  // users with an alias and users without.
  EXPECT_GT(alias_count, 0);
  EXPECT_LT(alias_count, static_cast<long>(board.users.size()));  // some users have none
}

TEST_F(DefaultBoard, UserRecordsHoldTheCast) {
  namespace u = bbsdata::user_record;
  std::string file = read_file(mwork(dir, "USERS.DAT"));
  // Keeps the loop from passing on an empty or tiny cast, and makes users[0] at the end valid.
  ASSERT_GE(board.users.size(), 10u);
  std::set<std::string> upper_names;
  int at_level_20 = 0;
  for (std::size_t i = 0; i < board.users.size(); ++i) {
    bbsdata::ConstBytes r = record(file, i, u::kSize);
    const tools::SampleUser& user = board.users[i];
    EXPECT_EQ(bbsdata::get_text(r, u::kUserName, u::kUserNameWidth), user.name);
    EXPECT_EQ(bbsdata::get_text(r, u::kAlias, u::kAliasWidth), user.alias);
    EXPECT_EQ(bbsdata::get_text(r, u::kBirthDate, u::kDateWidth), user.birth_date);
    EXPECT_EQ(bbsdata::get_text(r, u::kLastOn, u::kLastOnWidth), user.last_on);
    EXPECT_EQ(bbsdata::get_i16(r, u::kSecurityLevel), user.security_level);
    EXPECT_EQ(bbsdata::get_i32(r, u::kMessagesPosted), user.messages_posted);
    // The flag field is 80 bits long. Bits from kUserFlagsKept on must be clear, and so must all
    // bytes from kReservedFrom to the end of the record.
    for (int bit = u::kUserFlagsKept; bit < 80; ++bit) EXPECT_FALSE(bbsdata::get_bit(r, u::kUserFlags, bit)) << bit;
    EXPECT_TRUE(all_zero(r, u::kReservedFrom)) << "user " << i + 1;
    std::string upper = user.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper_names.insert(upper);
    at_level_20 += user.security_level == 20;
  }
  EXPECT_EQ(upper_names.size(), board.users.size()) << "names must differ in more than case";
  EXPECT_GE(at_level_20, 3);
  EXPECT_EQ(board.users[0].security_level, 255);
}

// The build day, for the boards built under it.
platform::LocalTime g_build_day{2026, 1, 1, 12, 0};
// A plain function, since set_clock_function takes a function pointer. It reads g_build_day at
// each call, so changing the variable moves the day without installing the clock again.
platform::LocalTime build_day() { return g_build_day; }

// Built on each cast member's birthday (on the 28th the day moved wraps to
// the 1st), on a generated user's (the 13th user's: 02-08) and on a day
// nobody has: only the birthday user is born on the build day.
TEST(SampleBoardBirthdays, ExactlyOneUserOtherThanTheSysopIsBornOnTheBuildDay) {
  const std::pair<int, int> days[] = {{3, 14}, {11, 2}, {6, 21}, {1, 9},   {8, 28},  {4, 5},  {12, 24},
                                      {9, 17}, {2, 11}, {7, 4},  {10, 19}, {2, 8},   {5, 31}};
  // The clock has to be in place before the first build and stay until the last born_today, so
  // that builder and check agree on the day.
  platform::set_clock_function(build_day);
  for (auto [month, day] : days) {
    SCOPED_TRACE(std::to_string(month) + "-" + std::to_string(day));
    g_build_day.month = month;
    g_build_day.day = day;
    TempDir dir;
    tools::SampleBoardOptions options;
    options.full_size_index = false;
    // 400 users add 388 generated ones after the cast of twelve, enough for generated birthdays to
    // clash with the build day if the builder did not avoid it.
    options.user_count = 400;
    tools::SampleBoard board = tools::build_sample_board(dir.path(), options);
    int born = 0;
    for (std::size_t i = 0; i < board.users.size(); ++i) {
      if (!born_today(board.users[i].birth_date)) continue;
      ++born;
      EXPECT_EQ(static_cast<int>(i + 1), board.birthday_user) << board.users[i].name;
    }
    EXPECT_EQ(born, 1);
    // The birthday user is number 9 whatever the day, so the builder moves other birthdays out of
    // the way rather than picking another user.
    EXPECT_EQ(board.birthday_user, 9);
  }
  // Failed EXPECT checks do not leave the function, so the real clock is restored after them too.
  platform::set_clock_function(nullptr);
}

TEST_F(DefaultBoard, SystemConferenceAndNodeRecords) {
  std::string system = read_file(dir / "SYSDAT1.DAT");
  bbsdata::ConstBytes s = record(system, 0, 4096);
  EXPECT_EQ(bbsdata::get_text(s, bbsdata::system_record::kBoardName, 41), "Harbour Light BBS");
  EXPECT_EQ(bbsdata::get_i16(s, bbsdata::system_record::kTotalNodes), board.total_nodes);
  EXPECT_TRUE(bbsdata::get_bit(s, bbsdata::system_record::kSystemFlags, 0));
  for (int bit = bbsdata::system_record::kSystemFlagsKept; bit < 80; ++bit)
    EXPECT_FALSE(bbsdata::get_bit(s, bbsdata::system_record::kSystemFlags, bit)) << bit;
  EXPECT_TRUE(all_zero(s, bbsdata::system_record::kReservedFrom));
  EXPECT_FALSE(all_zero(s.first(81), 0)) << "the area before the board name carries data";

  namespace c = bbsdata::conference_record;
  std::string conferences = read_file(mwork(dir, "MCONF.DAT"));
  // Guards the indexing by n - 1 below: conference n has its counter at message_counters[n - 1].
  ASSERT_EQ(board.message_counters.size(), static_cast<std::size_t>(board.conference_count));
  for (int n = 1; n <= board.conference_count; ++n) {
    bbsdata::ConstBytes r = record(conferences, static_cast<std::size_t>(n - 1), c::kSize);
    EXPECT_EQ(bbsdata::get_bit(r, c::kConferenceFlags, 0), n == 2) << "conference " << n;
    for (int bit = c::kConferenceFlagsKept; bit < 80; ++bit) EXPECT_FALSE(bbsdata::get_bit(r, c::kConferenceFlags, bit));
    EXPECT_EQ(bbsdata::get_i32(r, c::kMessageCounter), board.message_counters[static_cast<std::size_t>(n - 1)]);
    EXPECT_TRUE(all_zero(r, c::kReservedFrom));
    EXPECT_NE(r[0], 0) << "conference " << n << " has a name";
    // The counters say how many messages exist; none means no message files.
    if (board.message_counters[static_cast<std::size_t>(n - 1)] == 0) {
      char name[32];
      // The conference number is padded to four digits, so conference 3 has M0003.HDR.
      std::snprintf(name, sizeof name, "M%04d.HDR", n);
      EXPECT_FALSE(testing_support::exists(mwork(dir, name)));
    }
  }

  std::string whoson = read_file(mwork(dir, "WHOSON.DAT"));
  // The record of node n starts at (n - 1) * 4096, with the user's name in its first 61 bytes.
  EXPECT_EQ(bbsdata::get_text(record(whoson, 0, 4096), 0, 61), board.node1_user);
  bool node1_is_a_user = false;
  for (const auto& user : board.users) node1_is_a_user |= user.name == board.node1_user;
  EXPECT_TRUE(node1_is_a_user);
  // Nobody is on the other nodes, so their name fields must read as empty text.
  for (int node = 2; node <= board.total_nodes; ++node)
    EXPECT_EQ(bbsdata::get_text(record(whoson, static_cast<std::size_t>(node - 1), 4096), 0, 61), "");
}

TEST_F(DefaultBoard, ConferenceRecordsOfUsersKeepTheUnusedFlagBitsClear) {
  std::string spm = read_file(mwork(dir, "USERS.SPM"));
  for (std::size_t i = 0; i < spm.size() / 13; ++i) {
    bbsdata::ConstBytes r = record(spm, i, 13);
    // 0xFC covers bits 2 to 7 of the last byte, leaving bits 0 and 1 free: 0x03 passes, 0x04
    // fails.
    EXPECT_EQ(r[12] & 0xFC, 0) << "record " << i + 1;
    EXPECT_EQ(bbsdata::get_i16(r, bbsdata::user_conference_record::kMessagesWaiting), 0);
  }
}

// A name whose hash lands on the very last slot, to make probing wrap.
std::string name_on_last_slot() {
  char name[32];
  // Tries "Wrap 0", "Wrap 1" and so on until one hashes to the last slot. There is no upper bound,
  // and the same name comes out on each run.
  for (int n = 0;; ++n) {
    std::snprintf(name, sizeof name, "Wrap %d", n);
    if (bbsdata::name_hash(name) == kSlots - 1) return name;
  }
}

// Fills in what the index tests need; the other fields keep their defaults, such as security level
// 10.
tools::SampleUser user_named(const std::string& name, const std::string& alias = "") {
  tools::SampleUser user;
  user.name = name;
  user.alias = alias;
  user.birth_date = "01-01-80";
  return user;
}

TEST(RewriteUsers, SameNamesProbeOnAndWrapFromTheLastSlot) {
  TempDir dir;
  tools::SampleBoard board = tools::build_sample_board(dir.path());
  const std::string wrap = name_on_last_slot();
  // The escape ends after 90 because m is not a hexadecimal digit, so the string starts with that
  // single byte.
  const std::string high = "\x90mile Roux";  // CP437 E-acute: the hash goes negative
  ASSERT_LT(bbsdata::name_hash(high), 0);
  // The order sets the user numbers: Sam Ortiz is 1 and 2, the wrapping name 3 and 4, the
  // negative-hash name 5 and Ivy Chen 6.
  tools::rewrite_users(board, {user_named("Sam Ortiz", "Sammy"), user_named("Sam Ortiz", "Sammy"),
                               user_named(wrap), user_named(wrap), user_named(high), user_named("Ivy Chen")});

  std::string index = read_file(mwork(dir, "USERS.IDX"));
  // Reads a slot directly, without probing, so the checks below pin down where each entry was
  // placed and not just that it can be found.
  auto entry_at = [&index](long slot) {
    bbsdata::ConstBytes e = record(index, static_cast<std::size_t>(slot - 1), kEntry);
    return std::make_pair(bbsdata::get_text(e, 0, 61), bbsdata::get_i32(e, 61));
  };
  const long sam = bbsdata::name_hash("Sam Ortiz") + 1;
  EXPECT_EQ(entry_at(sam), std::make_pair(std::string("Sam Ortiz"), 1));
  EXPECT_EQ(entry_at(sam + 1), std::make_pair(std::string("Sam Ortiz"), 2));
  EXPECT_EQ(entry_at(kSlots), std::make_pair(wrap, 3));
  // User 3 already holds the last slot, so user 4, with the same name, continues at slot 1.
  EXPECT_EQ(entry_at(1), std::make_pair(wrap, 4));
  // A user left out of the index still takes up a number: Ivy Chen stays 6 although number 5 has
  // no entry.
  EXPECT_EQ(look_up(index, "Ivy Chen"), 6);
  EXPECT_EQ(used_slots(index), 5) << "the name with a negative hash is left out";

  std::string aliases = read_file(mwork(dir, "ALIAS.IDX"));
  // Both users called Sammy have an entry, and the lookup returns the first of them.
  EXPECT_EQ(look_up(aliases, "Sammy"), 1);
  EXPECT_EQ(used_slots(aliases), 2);

  EXPECT_EQ(read_file(mwork(dir, "USERS.DAT")).size(), 6u * 1024);
  EXPECT_EQ(read_file(mwork(dir, "USERS.SPM")).size(), 6u * 6 * 13);
  EXPECT_EQ(board.users.size(), 6u);
  // The cast has been replaced, so the birthday user recorded by the first build must not survive.
  EXPECT_EQ(board.birthday_user, 0);
}

TEST(SmallIndex, EndsAtTheHighestUsedSlot) {
  TempDir dir;
  tools::SampleBoardOptions options;
  options.full_size_index = false;
  options.conference_count = 3;
  tools::SampleBoard board = tools::build_sample_board(dir.path(), options);
  for (const char* file : {"USERS.IDX", "ALIAS.IDX"}) {
    std::string index = read_file(mwork(dir, file));
    ASSERT_EQ(index.size() % kEntry, 0u) << file;
    // Must come before the subtraction below, which would wrap round on an empty file.
    ASSERT_GT(index.size(), 0u) << file;
    EXPECT_LT(index.size(), 65521u * 65) << file;
    EXPECT_NE(index[index.size() - kEntry], 0) << file << ": the last entry is in use";
  }
  std::string names = read_file(mwork(dir, "USERS.IDX"));
  // These lookups also cover names that probe up to the cut end of the file.
  for (std::size_t i = 0; i < board.users.size(); ++i)
    EXPECT_EQ(look_up(names, board.users[i].name), static_cast<std::int32_t>(i + 1));
  EXPECT_EQ(read_file(mwork(dir, "USERS.SPM")).size(), board.users.size() * 3 * 13);
}

TEST(LargeBoard, SixtyThousandUsersAreAllIndexed) {
  // Built on a day many generated users would be born on (the 13th user's,
  // 02-08): generated birth days fall on a few days of each month only.
  struct BuiltOn {
    BuiltOn() {
      g_build_day.month = 2;
      g_build_day.day = 8;
      platform::set_clock_function(build_day);
    }
    // A failed ASSERT returns from the test at once; the destructor still restores the clock then.
    ~BuiltOn() { platform::set_clock_function(nullptr); }
  } built_on;
  TempDir dir;
  tools::SampleBoardOptions options;
  // 60000 names fill about 92 percent of the 65521 slots, so many of them must probe far beyond
  // their own slot.
  options.user_count = 60000;
  tools::SampleBoard board = tools::build_sample_board(dir.path(), options);
  ASSERT_EQ(board.users.size(), 60000u);
  EXPECT_EQ(read_file(mwork(dir, "USERS.DAT")).size(), 60000u * 1024);
  EXPECT_EQ(read_file(mwork(dir, "USERS.SPM")).size(), 60000u * 6 * 13);

  std::string names = read_file(mwork(dir, "USERS.IDX"));
  EXPECT_EQ(used_slots(names), 60000);
  // Spot checks at the borders: the first and last of the cast (1 and 12), the first generated
  // user (13), one in the middle and the last two.
  for (std::size_t number : {1u, 12u, 13u, 4711u, 59999u, 60000u})
    EXPECT_EQ(look_up(names, board.users[number - 1].name), static_cast<std::int32_t>(number));
  std::set<std::string> distinct;
  for (const tools::SampleUser& user : board.users) distinct.insert(user.name);
  EXPECT_EQ(distinct.size(), board.users.size());

  int born = 0, at_level_30 = 0;
  // Index 12 is user 13, the first generated one, so the cast's own birthday user is not counted.
  for (std::size_t i = 12; i < board.users.size(); ++i) {
    born += born_today(board.users[i].birth_date);
    at_level_30 += board.users[i].security_level == 30;
  }
  EXPECT_EQ(born, 0) << "only the cast's birthday user is born on the build day";
  // About one in ten of the 59988 generated users has level 30, give or take ten.
  EXPECT_NEAR(at_level_30, 6000, 10);
}

TEST(SampleConfig, WritesDosTextLines) {
  TempDir dir;
  tools::SampleConfig config;
  config.tribbs_path = "/srv/bbs";
  config.node_number = "3";
  config.log_on = false;
  config.dont_add_reg = "2,5";
  tools::write_sample_config(dir.path(), config);
  // Comparing the whole file fixes the order of the lines and their CR LF endings, and shows that
  // the untouched video_mode is written with its default.
  EXPECT_EQ(read_file(dir / "VARO.CFG"),
            "[FAMILY=2.00]\r\n[TRIBBS_PATH=/srv/bbs]\r\n[NODE_NUMBER=3]\r\n[VIDEO_MODE=DIRECT]\r\n"
            "[LOG_MODE=OFF]\r\n[DONT_ADD_REG=2,5]\r\n");
}

}  // namespace
