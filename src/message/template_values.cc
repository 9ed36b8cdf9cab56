// The keyword table: every placeholder and how its value is made.
#include "message/templates.h"

#include <cstdint>
#include <iterator>

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"

namespace message {

namespace {

namespace user = bbsdata::user_record;
namespace sys = bbsdata::system_record;

// Where a keyword's value comes from: the recipient's record, the
// system record, and the run.
struct Sources {
  // Inside this struct a bare user is the recipient's record, while user:: still finds the
  // namespace of offsets, because a name before :: is looked up among namespaces and types only.
  bbsdata::ConstBytes user, system;
  // Held by reference, like the board, so a Sources must not outlive the TemplateSources it was
  // built from; fill_template_values() keeps it local.
  const RunSetup& run;
  const bbsdata::Board& board;
  // Read beforehand, since the functions in the table return plain text and have no way to report
  // a failed file. TOTALUSERS narrows it to signed 16 bits, so 40000 records read as -25536.
  std::int32_t user_count;  // records in the user file
  std::string user_text(std::size_t offset, std::size_t width) const { return bbsdata::get_text(user, offset, width); }
  std::string name() const { return user_text(user::kUserName, user::kUserNameWidth); }
  std::string last_on() const { return user_text(user::kLastOn, user::kLastOnWidth); }
  // The helper has to match the width of the field in the record: reading a 32-bit field with
  // user16 would give only part of its number, and user32 on a 16-bit field would take in the
  // bytes beside it.
  std::string user16(std::size_t offset) const { return std::to_string(bbsdata::get_i16(user, offset)); }
  std::string user32(std::size_t offset) const { return std::to_string(bbsdata::get_i32(user, offset)); }
  // Takes offsets from sys:: only. Offsets are plain numbers, so the compiler accepts one from
  // user:: here and the value would come from the wrong place.
  std::string system16(std::size_t offset) const { return std::to_string(bbsdata::get_i16(system, offset)); }
  std::string system32(std::size_t offset) const { return std::to_string(bbsdata::get_i32(system, offset)); }
};

// Without a space the whole text comes back, as find() then gives npos and substr() takes
// everything: "Ann Lee" gives "Ann", and "Ann" stays "Ann".
std::string before_space(const std::string& text) { return text.substr(0, text.find(' ')); }
std::string after_space(const std::string& text) {
  std::size_t at = text.find(' ');
  // The check is needed because npos + 1 wraps to 0, which would return the whole text instead of
  // nothing. Only the first space is skipped, so a second one stays at the front of the result.
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// The value is a plain function pointer, so the lambdas in the table can capture nothing and must
// get all they need from Sources.
struct Keyword {
  const char* name;
  std::string (*value)(const Sources&);
};

// Every placeholder @NAME@ and how its value is made, whole (never cut).
constexpr Keyword kKeywords[] = {
    {"ALIAS", [](const Sources& s) { return s.user_text(user::kAlias, user::kAliasWidth); }},
    {"BBSSTARTDATE", [](const Sources& s) { return bbsdata::get_text(s.system, sys::kBbsStartDate, sys::kDateWidth); }},
    {"BIRTHDATE", [](const Sources& s) { return s.user_text(user::kBirthDate, user::kDateWidth); }},
    {"BOARDNAME", [](const Sources& s) { return bbsdata::get_text(s.system, sys::kBoardName, sys::kBoardNameWidth); }},
    {"CALLS", [](const Sources& s) { return s.user16(user::kCalls); }},
    {"CALLSTODAY", [](const Sources& s) { return s.user16(user::kCallsToday); }},
    {"CITY", [](const Sources& s) { return s.user_text(user::kCity, user::kCityWidth); }},
    {"DOWNLOADS", [](const Sources& s) { return s.user32(user::kDownloads); }},
    {"FIRST", [](const Sources& s) { return before_space(s.name()); }},
    {"KDOWNLOADED", [](const Sources& s) { return s.user32(user::kKDownloaded); }},
    {"KUPLOADED", [](const Sources& s) { return s.user32(user::kKUploaded); }},
    {"LASTDATEON", [](const Sources& s) { return before_space(s.last_on()); }},
    {"LASTFILECHECK", [](const Sources& s) { return s.user_text(user::kLastFileCheck, user::kDateWidth); }},
    {"LASTTIMEON", [](const Sources& s) { return after_space(s.last_on()); }},
    {"MESSAGES", [](const Sources& s) { return s.user32(user::kMessagesPosted); }},
    {"MESSAGESTODAY", [](const Sources& s) { return s.system16(sys::kMessagesToday); }},
    {"NODE", [](const Sources& s) { return std::to_string(bbsdata::leading_number16(s.run.settings.node_number_text)); }},
    {"ORIGINAL", [](const Sources& s) { return s.user_text(user::kOriginalDate, user::kDateWidth); }},
    {"PHONE", [](const Sources& s) { return s.user_text(user::kPhone, user::kPhoneWidth); }},
    {"SECURITY", [](const Sources& s) { return s.user16(user::kSecurityLevel); }},
    {"SYSTEMCALLS", [](const Sources& s) { return s.system32(sys::kSystemCalls); }},
    {"SYSTEMCALLSTODAY", [](const Sources& s) { return s.system16(sys::kSystemCallsToday); }},
    {"SUBSCRIPTIONDATE", [](const Sources& s) { return s.user_text(user::kSubscriptionDate, user::kDateWidth); }},
    {"TIMELEFT", [](const Sources& s) { return s.user16(user::kTimeLeft); }},
    {"TOTALCONFERENCES", [](const Sources& s) { return std::to_string(s.board.conference_count); }},
    {"TOTALFILEAREAS", [](const Sources& s) { return std::to_string(s.board.file_area_count); }},
    {"TOTALNODES", [](const Sources& s) { return s.system16(sys::kTotalNodes); }},
    // The record count as the BBS's 16-bit field holds it.
    {"TOTALUSERS",
     [](const Sources& s) { return std::to_string(static_cast<std::int16_t>(s.user_count)); }},
    {"UPLOADS", [](const Sources& s) { return s.user32(user::kUploads); }},
    {"UPLOADSTODAY", [](const Sources& s) { return s.system16(sys::kUploadsToday); }},
    {"USER", [](const Sources& s) { return s.name(); }},
    {"DOWNLOADSTODAY", [](const Sources& s) { return s.system16(sys::kDownloadsToday); }},
    {"EXTRAFILE",
     [](const Sources& s) { return s.run.values.upload_name_given ? s.run.values.upload_name : std::string(); }},
};
// The loops below index the table up to this count; a row added or removed without changing the
// constant stops the build here.
static_assert(std::size(kKeywords) == kTemplateKeywordCount);

}  // namespace

// Names and values share the row number: the replacement for template_keywords[k] is values[k].
// Both are filled from the same table, so its rows may change order without breaking the match.
const std::array<const char*, kTemplateKeywordCount> template_keywords = [] {
  std::array<const char*, kTemplateKeywordCount> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = kKeywords[k].name;
  return names;
}();

// Makes every value, whether or not the text uses it, which is why the template pass calls this
// only at the first line that needs one. The values are raw: one may hold a Ctrl-Z, which the
// caller drops, or an @NAME@ of its own, which is expanded in its turn.
bbsdata::FileResult<TemplateValues> fill_template_values(const TemplateSources& from) {
  bbsdata::FileResult<std::int32_t> users = from.board.user_file.record_count();
  // A failed count gives up all the values, not just TOTALUSERS, and the caller passes the status
  // on.
  if (!users.ok()) return {users.status};
  // Filled by position, so the order here must follow the members of Sources; recipient and system
  // have the same type, and swapping them would still compile.
  const Sources sources{from.recipient, from.system, from.setup, from.board, users.value};
  bbsdata::FileResult<TemplateValues> values;
  for (std::size_t k = 0; k < values.value.size(); ++k) values.value[k] = kKeywords[k].value(sources);
  return values;
}

}  // namespace message
