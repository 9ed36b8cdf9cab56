// The name hash and the probes of USERS.IDX and ALIAS.IDX, on index files
// written slot by slot: wrapping from the last slot to the first, real names
// before aliases, and every way a probe ends without the name.
#include "bbsdata/name_index.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "lock_holder.h"
#include "program_fixture.h"
#include "bbsdata/name_hash.h"

namespace {

namespace entry = bbsdata::index_entry;
using testing_support::PauseCounter;
using bbsdata::find_user_number;
using bbsdata::kUserNotFound;
using bbsdata::name_hash;
using bbsdata::probe_index;

// "abc" is hashed as A, B, C: 65, then 65 * 256 + 66 = 16706, then (16706 * 256 + 67) mod 65521 =
// 17938. A byte from 0x80 up counts as negative, so 0xFF alone gives -1.
TEST(NameHash, IgnoresLetterCaseAndTakesBytesAsSigned) {
  EXPECT_EQ(name_hash("abc"), 17938);
  EXPECT_EQ(name_hash("ABC"), 17938);
  EXPECT_EQ(name_hash("aBc"), 17938);
  EXPECT_EQ(name_hash(""), 0);
  EXPECT_EQ(name_hash("A"), 65);
  EXPECT_EQ(name_hash("\xFF"), -1);
  EXPECT_LT(name_hash("\x90mile Roux"), 0);
  EXPECT_EQ(name_hash("\x80"), -128);
  // The literal is split so that the A is not read as another digit of the hex escape. The result
  // stays negative, as the remainder takes the sign of the dividend.
  EXPECT_EQ(name_hash("\x80" "A"), (-128 * 256 + 65) % 65521);
  // The explicit length carries the view past the NUL; without it the view would end there and the
  // check would prove nothing.
  EXPECT_EQ(name_hash(std::string_view("ab\0cd", 5)), name_hash("ab")) << "the name ends at its NUL";
}

// Names whose home slot is the last one, 65521.
std::vector<std::string> names_on_the_last_slot(std::size_t count) {
  std::vector<std::string> names;
  char name[32];
  for (int n = 0; names.size() < count; ++n) {
    std::snprintf(name, sizeof name, "Wrap %d", n);
    // A probe starts at hash + 1, so slot 65521 belongs to hash 65520, the greatest remainder
    // possible.
    if (name_hash(name) == entry::kSlotCount - 1) names.push_back(name);
  }
  return names;
}

// Opens index files built in memory and written out by the test, without the start-up step, so
// each slot's content is known.
class NameIndex : public program_fixture::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PauseCounter::install();
  }
  // An index file of the given number of slots, all empty.
  struct Index {
    std::string bytes;
    // Zeroed entries read as empty names, which is what ends a probe.
    explicit Index(long slots = entry::kSlotCount) : bytes(static_cast<std::size_t>(slots) * entry::kSize, '\0') {}
    // Slots count from 1, so slot 1 lies at offset 0 and slot 3 at 130. The slot must lie within
    // the size given to the constructor; an entry already there is overwritten.
    Index& put(long slot, const std::string& name, std::int32_t user) {
      bbsdata::Bytes e(reinterpret_cast<std::uint8_t*>(bytes.data()) + static_cast<std::size_t>(slot - 1) * entry::kSize,
                       entry::kSize);
      bbsdata::put_text(e, entry::kIndexName, entry::kIndexNameWidth, name);
      bbsdata::put_i32(e, entry::kUserNumber, user);
      return *this;
    }
    // Places the name where its probe begins, so "abc" goes to slot 17939. The hash must not be
    // negative, and names placed this way need different home slots.
    Index& at_home(const std::string& name, std::int32_t user, int step = 0) {
      return put(name_hash(name) + 1 + step, name, user);
    }
  };
  // By default the alias file has no slots, so a probe of it ends at its first read and the result
  // rests on USERS.IDX alone.
  void install(const Index& users, const Index& aliases = Index(0)) {
    testing_support::write_file(dir / "USERS.IDX", users.bytes);
    testing_support::write_file(dir / "ALIAS.IDX", aliases.bytes);
    ASSERT_TRUE(ctx.board.user_index_file.open(dir / "USERS.IDX").ok());
    ASSERT_TRUE(ctx.board.alias_index_file.open(dir / "ALIAS.IDX").ok());
  }
};

TEST_F(NameIndex, FindsNamesInAnyCaseRealNamesBeforeAliases) {
  Index users, aliases;
  // 0x10005 does not fit in 16 bits; its low half, 5, is what the lookup must give.
  users.at_home("Sam Ortiz", 4).at_home("Ivy Chen", 0x10005);
  aliases.at_home("SAM ORTIZ", 9).at_home("Sammy", 7).at_home("Ghost", 0xFFFF);
  install(users, aliases);
  EXPECT_EQ(find_user_number(ctx.board, "sam ORTIZ").value, 4);
  EXPECT_EQ(find_user_number(ctx.board, "SAMMY").value, 7);
  EXPECT_EQ(find_user_number(ctx.board, "Ivy Chen").value, 5) << "the low 16 bits";
  EXPECT_EQ(find_user_number(ctx.board, "Ghost").value, kUserNotFound) << "65535 reads as not found";
  EXPECT_EQ(find_user_number(ctx.board, "Nobody Here").value, kUserNotFound);
  EXPECT_EQ(probe_index(ctx.board.user_index_file, "Sam Ortiz").value, name_hash("Sam Ortiz") + 1);
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(NameIndex, AProbeFromTheLastSlotContinuesAtSlotOne) {
  std::vector<std::string> names = names_on_the_last_slot(3);
  // All three names start at slot 65521. The probe for names[1] passes names[0] there and matches
  // at slot 1; the one for names[2] passes both and stops at the empty slot 2.
  install(Index().put(entry::kSlotCount, names[0], 1).put(1, names[1], 2));
  EXPECT_EQ(probe_index(ctx.board.user_index_file, names[1]).value, 1);
  EXPECT_EQ(find_user_number(ctx.board, names[1]).value, 2);
  EXPECT_EQ(probe_index(ctx.board.user_index_file, names[2]).value, 0) << "slot 2 is empty";
  EXPECT_EQ(find_user_number(ctx.board, names[2]).value, kUserNotFound);
}

TEST_F(NameIndex, ProbesThatEndWithoutTheName) {
  const long abc_home = name_hash("abc") + 1;
  struct Case {
    const char* name;
    Index index;
    std::string sought;
  } cases[] = {
      {"an empty slot after taken ones", Index().put(abc_home, "xyz", 2).put(abc_home + 1, "q", 3),
       "abc"},
      {"the home slot lies past the end of the file", Index(100), "abc"},
      {"the probe runs past the end of the file", Index(abc_home + 1).put(abc_home, "x", 1).put(abc_home + 1, "y", 2),
       "abc"},
      {"a negative hash", Index().put(1, "\x90mile Roux", 1), "\x90mile Roux"},
      {"the empty name never matches a taken slot", Index().put(1, "x", 1), ""},
  };
  // With "abc" at home in slot 17939, the first case stops at the empty slot 17941, and the third
  // has just 17940 slots, so the same read falls past the end. The negative hash gives 0 although
  // slot 1 holds that very name. The empty name hashes to 0, meets "x" in slot 1 and stops at slot
  // 2.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.index);
    EXPECT_EQ(probe_index(ctx.board.user_index_file, c.sought).value, 0);
    EXPECT_EQ(find_user_number(ctx.board, c.sought).value, kUserNotFound);
  }
  EXPECT_EQ(PauseCounter::pauses, 0);
}

TEST_F(NameIndex, AFullTableWithoutTheNameEndsAsNotFound) {
  Index full;
  // With no empty slot and no end of file to meet, only the limit on visited slots ends the probe.
  // Each user number is its slot number, at most 65521, so it survives the cut to 16 bits and
  // never equals 65535.
  for (std::int32_t slot = 1; slot <= entry::kSlotCount; ++slot) full.put(slot, "Taken", slot);
  install(full);
  EXPECT_EQ(probe_index(ctx.board.user_index_file, "abc").value, 0);
  EXPECT_EQ(find_user_number(ctx.board, "abc").value, kUserNotFound);
  EXPECT_EQ(find_user_number(ctx.board, "taken").value, name_hash("Taken") + 1) << "found at its home slot";
}

}  // namespace
