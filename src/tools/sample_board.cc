/*
 * Builds a small bulletin board on disk and removes it again. build_sample_board checks the
 * requested sizes, makes the MWORK directory, assembles the user list (a fixed cast, then
 * generated users) and writes the data files from zeroed buffers of fixed-size records. The
 * SampleBoard it returns also carries the directory and sizes that the writers read, so these are
 * set before the first write. write_users runs last and notes the users and the birthday user in
 * it; rewrite_users repeats only that step. Removal goes by file name alone, and
 * write_sample_config stands apart from the board.
 */
#include "tools/sample_board.h"

#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/pause.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/name_hash.h"

namespace tools {
namespace {

using Buffer = std::vector<std::uint8_t>;

// A record of `size` bytes at `index` (from 0) of a buffer of records.
bbsdata::Bytes record_at(Buffer& buffer, std::size_t index, std::size_t size) {
  // The result points into the buffer, so what is put into the record lands there. The buffer must
  // not be resized while a record is in use, and the index is not checked.
  return bbsdata::Bytes(buffer.data() + index * size, size);
}

// A regular file only: nothing at the name is written through but a file
// (no FIFO, device or directory, no symlink to nothing).
void write_whole_file(const std::string& path, const Buffer& bytes) {
  // The string is built from an iterator pair, which keeps the zero bytes that fill much of a
  // record.
  if (!platform::write_whole_file(path, std::string(bytes.begin(), bytes.end())))
    throw std::runtime_error("cannot write " + path + ": " + platform::error_text(errno));
}

void write_board_file(const std::string& directory, const std::string& bbs_name, const Buffer& bytes) {
  write_whole_file(board_file_path(directory, bbs_name), bytes);
}

struct MonthDay {
  int month = 1, day = 1;
};

// Read anew at each call, so rewrite_users judges birthdays by the day of the rewrite, not by the
// day the board was built.
MonthDay today() {
  platform::LocalTime now = platform::local_now();
  return {now.month, now.day};
}

// Keeps the last two digits and pads with a zero: 7 gives "07" and 1971 gives "71". Values are
// expected to be zero or more.
std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// "MM-DD-YY"; a day that would fall on the build day moves to the next one,
// so that only the chosen cast member has a birthday today. Days stay in
// 1..28 so every month has them.
std::string birth_date_not_today(int month, int day, int year, MonthDay now) {
  // Changing the day alone is enough to miss today: 14 becomes 15, and 28 wraps to 1 in the same
  // month.
  if (month == now.month && day == now.day) day = day % 28 + 1;
  return two_digits(month) + "-" + two_digits(day) + "-" + two_digits(year);
}

bool born_today(const std::string& birth_date, MonthDay now) {
  // Month and day sit at positions 0 and 3; the year is not looked at. Without this check substr
  // would throw on a very short text.
  if (birth_date.size() < 5) return false;
  return birth_date.substr(0, 2) == two_digits(now.month) && birth_date.substr(3, 2) == two_digits(now.day);
}

// write_conference_file uses these for conferences 1 to 6 and has that limit written out, so a
// change in length must be made there too. The same holds for the three file area names and
// write_file_areas.
const char* const kConferenceNames[] = {"General",     "Local News", "Trading Post",
                                        "Games Arena", "Programming", "Off Topic"};
const char* const kFileAreaNames[] = {"New Uploads", "Utilities", "Text Files"};
const char* const kTowns[] = {"Port Alder, OR", "Kestrel Falls, WA", "Millbrook Junction, ID",
                              "Saltmarsh Bay, OR", "Greyhaven, CA"};

// A member's place in the table becomes the user number, and other code counts on it:
// build_sample_board puts the second member on node 1, and generated_user starts from 13 because
// there are twelve members here.
std::vector<SampleUser> default_cast(MonthDay now) {
  struct Member {
    const char* name;
    const char* alias;
    const char* city;
    std::int16_t level;
    // Month 0 marks the member who gets today's month and day as birth date; only the year is then
    // taken from the table.
    int month, day, year;
  };
  static const Member kCast[] = {
      {"Carla Mendes", "Sysop", "Port Alder, OR", 255, 3, 14, 62},
      {"John Smith", "Johnny B", "Kestrel Falls, WA", 20, 11, 2, 70},
      {"Ann Lee", "Annie", "Port Alder, OR", 20, 6, 21, 75},
      {"Marta Kowalczyk", "", "Saltmarsh Bay, OR", 10, 1, 9, 81},
      {"Desmond Okafor", "Dez", "Greyhaven, CA", 50, 8, 28, 68},
      {"Priya Raman", "Starling", "Millbrook Junction, ID", 20, 4, 5, 79},
      {"Theo Brandt", "", "Port Alder, OR", 100, 12, 24, 59},
      {"Lucia Ferreira", "Lulu", "Kestrel Falls, WA", 10, 9, 17, 83},
      {"Gus Halvorsen", "Captain Gus", "Saltmarsh Bay, OR", 20, 0, 0, 71},  // born on the build day
      {"Nadia Petrov", "", "Greyhaven, CA", 50, 2, 11, 77},
      {"Owen McBride", "Oz", "Millbrook Junction, ID", 10, 7, 4, 85},
      {"Rosa Delgado", "Rosie", "Port Alder, OR", 30, 10, 19, 73},
  };
  std::vector<SampleUser> cast;
  int number = 0;
  for (const Member& m : kCast) {
    ++number;
    SampleUser user;
    user.name = m.name;
    user.alias = m.alias;
    user.city = m.city;
    char phone[32];
    std::snprintf(phone, sizeof phone, "503-555-%04d", 1200 + number * 37);
    user.phone = phone;
    if (m.month == 0)
      user.birth_date = two_digits(now.month) + "-" + two_digits(now.day) + "-" + two_digits(m.year);
    else
      user.birth_date = birth_date_not_today(m.month, m.day, m.year, now);
    // The factors keep all parts valid for the twelve members: number 1 gives "02-03-25 09:07" and
    // number 12 gives "01-25-25 20:51". A much longer cast would run past the end of the day and
    // month.
    user.last_on = two_digits(number % 12 + 1) + "-" + two_digits(number * 2 + 1) + "-25 " +
                   two_digits(8 + number) + ":" + two_digits(number * 4 + 3);
    user.security_level = m.level;
    user.calls = static_cast<std::int16_t>(number * 23 + 4);
    user.messages_posted = number * 11 % 97;
    cast.push_back(user);
  }
  return cast;
}

// Generated names are made of syllables, so that they spread over the
// name index as the names of a real board do: names that differ only in a
// number would hash to neighbouring slots and build long probe runs.
const char* const kFirstStarts[20] = {"Al", "Be", "Ca", "Da", "El", "Fi", "Ga", "Ha", "Is", "Jo",
                                      "Ka", "Lu", "Ma", "No", "Ol", "Pe", "Ri", "Sa", "Te", "Vi"};
const char* const kFirstEnds[10] = {"n", "ra", "th", "lix", "mo", "da", "ko", "ne", "ssa", "ro"};
const char* const kLastStarts[10] = {"Ash", "Birch", "Cole", "Dun", "Elm", "Fair", "Gold", "Hart", "Iron", "Kings"};
const char* const kLastMiddles[4] = {"", "er", "ing", "s"};
const char* const kLastEnds[8] = {"ford", "wood", "ley", "ton", "field", "more", "worth", "dale"};

// The tens of i choose the start and the units the end, which makes 200 names before they repeat:
// 37 gives "Da" + "ne".
std::string generated_first(int i) { return std::string(kFirstStarts[i / 10 % 20]) + kFirstEnds[i % 10]; }
// Splits i into three digits of base 10, 4 and 8, which makes 320 names: 45 gives "Birch" + "er" +
// "more".
std::string generated_last(int i) {
  return std::string(kLastStarts[i / 32 % 10]) + kLastMiddles[i / 8 % 4] + kLastEnds[i % 8];
}

// The number must be 13 or more, since a smaller one would make i negative and index before the
// syllable tables. The same number gives the same user, except where a birth date is moved off
// today.
SampleUser generated_user(int number, MonthDay now) {
  SampleUser user;
  char text[64];
  int i = number - 13;  // 200 first names by 320 last names, then again with "Jr"
  // The first name changes with each user and the last name after every 200: number 214 has i =
  // 201 and becomes "Alra Ashwood". At i = 64000 the pairs start over, and "Jr" keeps them apart
  // from the first round.
  user.name = generated_first(i % 200) + " " + generated_last(i / 200 % 320) + (i >= 64000 ? " Jr" : "");
  // Every fourth user gets an alias, last name first and without a space: number 16 is
  // "AshtonAln". The others keep an empty one, which build_index passes over.
  if (number % 4 == 0) user.alias = generated_last(i % 320) + generated_first(i / 320 % 200);
  user.city = kTowns[number % 5];
  std::snprintf(text, sizeof text, "541-555-%04d", number % 10000);
  user.phone = text;
  // Number 13 gives 02-08-63 unless that is today. The day is 1, 8, 15 or 22 before any move, and
  // the years run from 50 to 94.
  user.birth_date = birth_date_not_today(number % 12 + 1, number * 7 % 28 + 1, 50 + number % 45, now);
  user.last_on = two_digits(number % 12 + 1) + "-" + two_digits(number % 28 + 1) + "-24 " +
                 two_digits(number % 24) + ":" + two_digits(number % 60);
  // Indexed by the last digit of the number, so out of ten users in a row four have level 10 and
  // three have level 20.
  static const std::int16_t kLevels[10] = {30, 10, 10, 20, 10, 50, 20, 10, 20, 100};
  user.security_level = kLevels[number % 10];
  user.calls = static_cast<std::int16_t>(number % 500);
  user.messages_posted = number % 73;
  return user;
}

// Expects a zeroed record, since bytes not put here are left as they are. Values that SampleUser
// does not carry are derived from the number, so a rewrite with the same list gives the same
// record.
void fill_user_record(bbsdata::Bytes record, const SampleUser& user, int number) {
  namespace u = bbsdata::user_record;
  bbsdata::put_text(record, u::kUserName, u::kUserNameWidth, user.name);
  bbsdata::put_text(record, u::kAlias, u::kAliasWidth, user.alias);
  bbsdata::put_text(record, u::kCity, u::kCityWidth, user.city);
  bbsdata::put_text(record, u::kPhone, u::kPhoneWidth, user.phone);
  bbsdata::put_text(record, u::kBirthDate, u::kDateWidth, user.birth_date);
  // number % 9 + 1 is a single digit from 1 to 9, so the literal zero before it completes a
  // two-digit day.
  bbsdata::put_text(record, u::kOriginalDate, u::kDateWidth, "05-0" + std::to_string(number % 9 + 1) + "-94");
  bbsdata::put_text(record, u::kLastFileCheck, u::kDateWidth, "01-15-25");
  bbsdata::put_text(record, u::kSubscriptionDate, u::kDateWidth, "12-31-99");
  bbsdata::put_text(record, u::kLastOn, u::kLastOnWidth, user.last_on);
  bbsdata::put_i16(record, u::kSecurityLevel, user.security_level);
  bbsdata::put_i16(record, u::kCalls, user.calls);
  bbsdata::put_i16(record, u::kTimeLeft, static_cast<std::int16_t>(30 + number % 60));
  bbsdata::put_i16(record, u::kCallsToday, static_cast<std::int16_t>(number % 3));
  bbsdata::put_i32(record, u::kUploads, number % 17);
  bbsdata::put_i32(record, u::kDownloads, number % 41);
  // Uses the same remainder as the upload count, so the two agree: user 20 has 3 uploads and 360
  // here. Downloads are paired in the same way.
  bbsdata::put_i32(record, u::kKUploaded, number % 17 * 120);
  bbsdata::put_i32(record, u::kKDownloaded, number % 41 * 95);
  bbsdata::put_i32(record, u::kMessagesPosted, user.messages_posted);
  bbsdata::set_bit(record, u::kUserFlags, 0, true);
  bbsdata::set_bit(record, u::kUserFlags, 9, number % 2 == 1);
  bbsdata::set_bit(record, u::kUserFlags, 4, number % 3 == 0);
  // Settings the BBS keeps between the named fields: screen lines, a
  // protocol letter and a colour byte. Carried over by whoever rewrites users.
  bbsdata::put_i16(record, 414, 24);
  bbsdata::put_u8(record, 416, 'Z');
  bbsdata::put_u8(record, 452, static_cast<std::uint8_t>(0x40 + number % 16));
  bbsdata::put_u8(record, 457, 0xA5);
}

// Places every name at its hash slot + 1, probing onward (wrapping from the
// last slot to the first) to the first empty slot. Names with a negative hash
// cannot be placed and are left out, as are empty names.
Buffer build_index(const std::vector<SampleUser>& users, bool use_alias, bool full_size) {
  namespace ix = bbsdata::index_entry;
  const long slots = ix::kSlotCount;
  Buffer table(static_cast<std::size_t>(slots) * ix::kSize, 0);
  // The highest slot filled so far, counted from 1; it decides where a shortened index ends.
  long highest = 0;
  long placed = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const std::string& name = use_alias ? users[i].alias : users[i].name;
    if (name.empty()) continue;
    std::int32_t hash = bbsdata::name_hash(name);
    if (hash < 0) continue;
    // With every slot taken the probe below would circle forever, so a name too many is refused
    // first.
    if (placed == slots) throw std::runtime_error("index full: too many names");
    // Slots count from 1. An entry whose first byte is zero is free, which is why the table starts
    // zeroed. If hash 10 finds slot 11 taken, the name goes to slot 12, or further on if that is
    // taken too.
    long slot = hash + 1;
    while (table[static_cast<std::size_t>(slot - 1) * ix::kSize] != 0) slot = slot == slots ? 1 : slot + 1;
    bbsdata::Bytes entry = record_at(table, static_cast<std::size_t>(slot - 1), ix::kSize);
    bbsdata::put_text(entry, ix::kIndexName, ix::kIndexNameWidth, name);
    // The position in the list, from 1, and not the slot: it leads from the name to the user's
    // record, and is the same in the name index and the alias index.
    bbsdata::put_i32(entry, ix::kUserNumber, static_cast<std::int32_t>(i + 1));
    if (slot > highest) highest = slot;
    ++placed;
  }
  // Drops the empty slots after the last used one: with names in slots 5 and 900, 900 entries
  // remain. Gaps before it must stay, since a name is found by its slot. With no name placed the
  // file is empty.
  if (!full_size) table.resize(static_cast<std::size_t>(highest) * ix::kSize);
  return table;
}

// Takes the directory, the index size choice and the conference count from the board, so these
// must be set before. All files written here follow the order of the list and have to be written
// together to agree.
void write_users(SampleBoard& board, const std::vector<SampleUser>& users) {
  namespace u = bbsdata::user_record;
  namespace spm = bbsdata::user_conference_record;
  Buffer records(users.size() * u::kSize, 0);
  for (std::size_t i = 0; i < users.size(); ++i)
    fill_user_record(record_at(records, i, u::kSize), users[i], static_cast<int>(i + 1));
  write_board_file(board.directory, bbsdata::kUserFileName, records);

  write_board_file(board.directory, bbsdata::kUserIndexFileName, build_index(users, false, board.full_size_index));
  write_board_file(board.directory, bbsdata::kAliasIndexFileName, build_index(users, true, board.full_size_index));

  const std::size_t conferences = static_cast<std::size_t>(board.conference_count);
  Buffer spm_records(users.size() * conferences * spm::kSize, 0);
  for (std::size_t i = 0; i < users.size(); ++i) {
    for (std::size_t c = 1; c <= conferences; ++c) {
      // All conferences of one user lie side by side: with 6 conferences, user 3 (i = 2) has
      // conference 4 at index 2 * 6 + 4 - 1 = 15.
      bbsdata::Bytes record = record_at(spm_records, i * conferences + c - 1, spm::kSize);
      // Last-read pointers and such before and after the waiting count.
      bbsdata::put_i32(record, 0, static_cast<std::int32_t>(c * 3 + i % 5));
      bbsdata::put_i32(record, 4, 0x01020304);
      bbsdata::put_i16(record, spm::kMessagesWaiting, 0);
      bbsdata::put_i16(record, 10, static_cast<std::int16_t>(0x7700 + c));
      // One bit follows the conference and the other the user, so a record read from the wrong
      // place tends to show.
      bbsdata::set_bit(record, spm::kSpmFlags, 0, c % 2 == 1);
      bbsdata::set_bit(record, spm::kSpmFlags, 1, i % 2 == 0);
    }
  }
  write_board_file(board.directory, bbsdata::kUserConferenceFileName, spm_records);
  // Sixteen zero bytes for each user, which keeps the file's length in step with the user list.
  write_board_file(board.directory, bbsdata::kSpfFileName, Buffer(users.size() * 16, 0));

  board.users = users;
  MonthDay now = today();
  // Cleared first so that no number from an earlier list survives; 0 means that nobody has a
  // birthday. The search stops at the first match, which is user 9 for the built-in cast on the
  // day it is made.
  board.birthday_user = 0;
  for (std::size_t i = 0; i < users.size() && board.birthday_user == 0; ++i)
    if (born_today(users[i].birth_date, now)) board.birthday_user = static_cast<int>(i + 1);
}

void write_system_file(const SampleBoard& board, const SampleBoardOptions& options) {
  namespace s = bbsdata::system_record;
  Buffer record(s::kSize, 0);
  // Refers to the same bytes as the buffer, which is why the buffer itself is written at the end.
  bbsdata::Bytes r(record);
  // The sysop's name and the board's home before the named fields.
  bbsdata::put_text(r, 0, 41, "Carla Mendes");
  bbsdata::put_text(r, 41, 40, "Port Alder, Oregon");
  bbsdata::put_text(r, s::kBoardName, s::kBoardNameWidth, options.board_name);
  bbsdata::put_text(r, 200, 61, "C:\\TRIBBS\\MWORK\\");
  bbsdata::put_i16(r, 1300, 2400);
  bbsdata::put_text(r, s::kBbsStartDate, s::kDateWidth, "03-14-94");
  // write_whos_on sizes its file by the same field, so the node count and the node records agree.
  bbsdata::put_i16(r, s::kTotalNodes, static_cast<std::int16_t>(board.total_nodes));
  bbsdata::put_i16(r, s::kSystemCallsToday, 7);
  bbsdata::put_i16(r, s::kMessagesToday, 3);
  bbsdata::put_i16(r, s::kUploadsToday, 1);
  bbsdata::put_i16(r, s::kDownloadsToday, 4);
  bbsdata::put_i32(r, 1440, 911);  // between the daily counts and the call total
  bbsdata::put_i32(r, s::kSystemCalls, 18342);
  bbsdata::set_bit(r, s::kSystemFlags, 0, true);
  bbsdata::set_bit(r, s::kSystemFlags, 3, true);
  bbsdata::set_bit(r, s::kSystemFlags, 12, true);
  write_board_file(board.directory, bbsdata::kSystemFileName, record);
}

// Conference n is record n - 1. The board must already hold one message counter for each
// conference, as build_sample_board arranges.
void write_conference_file(const SampleBoard& board) {
  namespace c = bbsdata::conference_record;
  Buffer records(static_cast<std::size_t>(board.conference_count) * c::kSize, 0);
  for (int n = 1; n <= board.conference_count; ++n) {
    bbsdata::Bytes r = record_at(records, static_cast<std::size_t>(n - 1), c::kSize);
    std::string name = n <= 6 ? kConferenceNames[n - 1] : "Conference " + std::to_string(n);
    bbsdata::put_text(r, 0, 41, name);
    bbsdata::put_i16(r, 41, 10);   // read level
    bbsdata::put_i16(r, 43, 20);   // write level
    bbsdata::put_u8(r, 45, 'Y');
    // Only the low byte fits here: conference 300 is stored as 44.
    bbsdata::put_u8(r, 46, static_cast<std::uint8_t>(n));
    bbsdata::put_i32(r, c::kMessageCounter, board.message_counters[static_cast<std::size_t>(n - 1)]);
    bbsdata::put_u8(r, 51, 0x5A);
    bbsdata::put_u8(r, 52, 0x01);
    bbsdata::set_bit(r, c::kConferenceFlags, 0, n == 2);
    bbsdata::set_bit(r, c::kConferenceFlags, 1, n % 2 == 1);
  }
  write_board_file(board.directory, bbsdata::kConferenceFileName, records);
}

void write_file_areas(const SampleBoard& board) {
  namespace f = bbsdata::file_area_record;
  Buffer records(static_cast<std::size_t>(board.file_area_count) * f::kSize, 0);
  for (int n = 1; n <= board.file_area_count; ++n) {
    std::string name = n <= 3 ? kFileAreaNames[n - 1] : "File Area " + std::to_string(n);
    bbsdata::put_text(record_at(records, static_cast<std::size_t>(n - 1), f::kSize), 0, 41, name);
  }
  write_board_file(board.directory, bbsdata::kFileAreaFileName, records);
}

// Only node 1 gets a user; the records of the other nodes stay zero. The first record is filled
// without a check, so the board needs at least one node.
void write_whos_on(const SampleBoard& board) {
  namespace w = bbsdata::whoson_record;
  Buffer records(static_cast<std::size_t>(board.total_nodes) * w::kSize, 0);
  bbsdata::put_text(record_at(records, 0, w::kSize), w::kNodeUserName, w::kNodeUserNameWidth, board.node1_user);
  write_board_file(board.directory, bbsdata::kWhosOnFileName, records);
}

}  // namespace

std::string board_file_path(const std::string& directory, const std::string& bbs_name) {
  std::string relative = bbs_name;
  for (char& c : relative)
    if (c == '\\') c = '/';
  // Found as the run finds it: a board kept in lower case (mwork/users.dat)
  // is the same board; a file not there yet keeps the BBS's spelling.
  return platform::resolve_path(directory + "/" + relative);
}

namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  // Folds the letters a to z only, so the result does not depend on the locale; other bytes must
  // match exactly.
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// M*.HDR and M*.TXT, in any letter case.
bool is_message_base_file(const std::string& name) {
  // Five characters are an M and a four-character extension. The check also keeps the substr below
  // from starting before the name.
  if (name.size() < 5 || (name[0] != 'M' && name[0] != 'm')) return false;
  std::string extension = name.substr(name.size() - 4);
  return equal_ignoring_case(extension, ".HDR") || equal_ignoring_case(extension, ".TXT");
}

// The entries of the directory whose names match, in any letter case.
template <typename Match>
std::vector<std::filesystem::path> entries_matching(const std::filesystem::path& directory, Match match) {
  // The paths are collected before the caller removes anything, so the directory does not change
  // while it is being read.
  std::vector<std::filesystem::path> found;
  // With an error code given, a directory that is missing or cannot be opened yields an empty list
  // instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (match(entry.path().filename().string())) found.push_back(entry.path());
  return found;
}

void remove_file_entry(const std::filesystem::path& path) {
  std::error_code error;
  // Does not follow a symbolic link, so a link is judged and removed as an entry of its own and
  // its target stays.
  auto status = std::filesystem::symlink_status(path, error);
  if (error || std::filesystem::is_directory(status)) return;  // a directory is not the board's file
  // remove also returns false when the entry is already gone; only a real error is thrown.
  if (!std::filesystem::remove(path, error) && error) throw std::runtime_error("cannot remove " + path.string());
}

}  // namespace

// Removes only files with the names listed here and the message base files. Other files and the
// directories themselves stay, and a board that is not there is no error.
void remove_sample_board_files(const std::string& directory) {
  const std::string root_files[] = {bbsdata::kSystemFileName};
  const std::string mwork_files[] = {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM",
                                     "USERS.SPF", "USERS.IDX", "ALIAS.IDX", "WHOSON.DAT"};
  for (const std::string& name : root_files)
    for (const auto& path : entries_matching(directory, [&](const std::string& n) { return equal_ignoring_case(n, name); }))
      remove_file_entry(path);
  // A host that tells letter cases apart may hold both MWORK and mwork, and each is gone through.
  // Listing follows a linked MWORK into its target; linked_mwork_entry lets a caller find such a
  // link beforehand.
  for (const auto& mwork : entries_matching(directory, [](const std::string& n) { return equal_ignoring_case(n, "MWORK"); })) {
    auto is_board_file = [&](const std::string& n) {
      if (is_message_base_file(n)) return true;
      for (const std::string& name : mwork_files)
        if (equal_ignoring_case(n, name)) return true;
      return false;
    };
    for (const auto& path : entries_matching(mwork, is_board_file)) remove_file_entry(path);
  }
}

// Returns the path of the first MWORK entry, in any letter case, that is a symbolic link, or an
// empty string if there is none.
std::string linked_mwork_entry(const std::string& directory) {
  for (const auto& mwork : entries_matching(directory, [](const std::string& n) { return equal_ignoring_case(n, "MWORK"); }))
    if (platform::entry_kind(mwork.string()) == platform::EntryKind::symlink) return mwork.string();
  return {};
}

SampleBoard build_sample_board(const std::string& directory, const SampleBoardOptions& options) {
  // Both limits are checked before anything is created, so a refused request leaves the disk as it
  // was.
  if (options.conference_count < 1 || options.conference_count > 9999)
    throw std::invalid_argument("conference count must be 1 to 9999");
  // Each user needs a slot of its own in the name index, so the slot count is the upper limit.
  if (options.user_count < 0 || options.user_count > bbsdata::index_entry::kSlotCount)
    throw std::invalid_argument("user count must be 0 to 65521");
  // The writers below do not create directories, so MWORK has to exist first. The path is resolved
  // like a file's, so an existing mwork is used again.
  std::filesystem::create_directories(board_file_path(directory, "MWORK"));

  SampleBoard board;
  board.directory = directory;
  board.conference_count = options.conference_count;
  board.message_counters.assign(static_cast<std::size_t>(options.conference_count), 0);
  board.full_size_index = options.full_size_index;

  MonthDay now = today();
  std::vector<SampleUser> users = default_cast(now);
  // Generated users only fill up to the requested count; a request for fewer than twelve still
  // gives the whole cast.
  for (int n = static_cast<int>(users.size()) + 1; n <= options.user_count; ++n)
    users.push_back(generated_user(n, now));
  // Has to be set before write_whos_on, which copies it into the first node's record.
  board.node1_user = users[1].name;

  write_system_file(board, options);
  write_conference_file(board);
  write_file_areas(board);
  write_whos_on(board);
  write_users(board, users);
  return board;
}

// The system, conference, file area and node files stay as they are, so node 1 keeps its user name
// even if the new list lacks it.
void rewrite_users(SampleBoard& board, const std::vector<SampleUser>& users) { write_users(board, users); }

void write_sample_config(const std::string& start_directory, const SampleConfig& config) {
  std::string text;
  // Ends each line with a carriage return and line feed; the values are put between the brackets
  // as given, without a check.
  auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line("[FAMILY=2.00]");
  line("[TRIBBS_PATH=" + config.tribbs_path + "]");
  line("[NODE_NUMBER=" + config.node_number + "]");
  line("[VIDEO_MODE=" + config.video_mode + "]");
  line(std::string("[LOG_MODE=") + (config.log_on ? "ON" : "OFF") + "]");
  line("[DONT_ADD_REG=" + config.dont_add_reg + "]");
  // The name is used exactly as spelled here, without the search in other letter cases that board
  // files get.
  write_whole_file(start_directory + "/VARO.CFG", Buffer(text.begin(), text.end()));
}

}  // namespace tools
