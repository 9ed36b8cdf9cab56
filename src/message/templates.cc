#include "message/templates.h"

#include <cstdint>
#include <iterator>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "message/charset.h"
#include "platform/dos_text.h"

namespace message {

namespace {

namespace user = bbs::user_record;
namespace sys = bbs::system_record;

// Where a keyword's value comes from: the loaded recipient's record, the
// system record, and the run.
struct Sources {
  bbs::ConstBytes user, system;
  RunContext& run;
  std::int32_t user_count;  // records in the user file
  std::string user_text(std::size_t offset, std::size_t width) const { return bbs::get_text(user, offset, width); }
  std::string name() const { return user_text(user::kUserName, user::kUserNameWidth); }
  std::string last_on() const { return user_text(user::kLastOn, user::kLastOnWidth); }
  std::string user16(std::size_t offset) const { return std::to_string(bbs::get_i16(user, offset)); }
  std::string user32(std::size_t offset) const { return std::to_string(bbs::get_i32(user, offset)); }
  std::string system16(std::size_t offset) const { return std::to_string(bbs::get_i16(system, offset)); }
  std::string system32(std::size_t offset) const { return std::to_string(bbs::get_i32(system, offset)); }
};

std::string before_space(const std::string& text) { return text.substr(0, text.find(' ')); }
std::string after_space(const std::string& text) {
  std::size_t at = text.find(' ');
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

struct Keyword {
  const char* name;
  std::string (*value)(const Sources&);
};

// Every placeholder @NAME@ and how its value is made, whole (never cut).
constexpr Keyword kKeywords[] = {
    {"ALIAS", [](const Sources& s) { return s.user_text(user::kAlias, user::kAliasWidth); }},
    {"BBSSTARTDATE", [](const Sources& s) { return bbs::get_text(s.system, sys::kBbsStartDate, sys::kDateWidth); }},
    {"BIRTHDATE", [](const Sources& s) { return s.user_text(user::kBirthDate, user::kDateWidth); }},
    {"BOARDNAME", [](const Sources& s) { return bbs::get_text(s.system, sys::kBoardName, sys::kBoardNameWidth); }},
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
    {"NODE", [](const Sources& s) { return std::to_string(bbs::leading_number16(s.run.settings.node_number_text)); }},
    {"ORIGINAL", [](const Sources& s) { return s.user_text(user::kOriginalDate, user::kDateWidth); }},
    {"PHONE", [](const Sources& s) { return s.user_text(user::kPhone, user::kPhoneWidth); }},
    {"SECURITY", [](const Sources& s) { return s.user16(user::kSecurityLevel); }},
    {"SYSTEMCALLS", [](const Sources& s) { return s.system32(sys::kSystemCalls); }},
    {"SYSTEMCALLSTODAY", [](const Sources& s) { return s.system16(sys::kSystemCallsToday); }},
    {"SUBSCRIPTIONDATE", [](const Sources& s) { return s.user_text(user::kSubscriptionDate, user::kDateWidth); }},
    {"TIMELEFT", [](const Sources& s) { return s.user16(user::kTimeLeft); }},
    {"TOTALCONFERENCES", [](const Sources& s) { return std::to_string(s.run.board.conference_count); }},
    {"TOTALFILEAREAS", [](const Sources& s) { return std::to_string(s.run.board.file_area_count); }},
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
static_assert(std::size(kKeywords) == kTemplateKeywordCount);

// Each repetition replaces one placeholder; a line needs at most one per @
// it holds, and replacement texts may bring a few rounds more of their own.
constexpr std::size_t kExtraRepetitions = 64;

}  // namespace

const std::array<const char*, kTemplateKeywordCount> template_keywords = [] {
  std::array<const char*, kTemplateKeywordCount> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = kKeywords[k].name;
  return names;
}();

bbs::FileResult<TemplateValues> fill_template_values(RunContext& run) {
  bbs::FileResult<std::int32_t> users = run.board.user_file.record_count();
  if (!users.ok()) return {users.status};
  const Sources sources{run.board.user_file.bytes(), run.board.system_file.bytes(), run, users.value};
  bbs::FileResult<TemplateValues> values;
  for (std::size_t k = 0; k < values.value.size(); ++k) values.value[k] = kKeywords[k].value(sources);
  return values;
}

std::string expand_line(const std::string& line, const TemplateValues& values) {
  std::string working = line;
  std::size_t limit = kExtraRepetitions;
  for (char c : line) limit += c == '@';
  for (std::size_t round = 0; round < limit; ++round) {
    std::size_t p = working.find('@');
    if (p == std::string::npos) break;
    std::size_t ignored;
    std::string keyword = bbs::extract_between(working, '@', '@', &ignored);
    std::string replacement = " ";
    for (std::size_t k = 0; k < values.size(); ++k)
      if (keyword == kKeywords[k].name) replacement = values[k];
    std::size_t tail = p + keyword.size() + 2;
    std::string next = working.substr(0, p);
    next += replacement;
    if (tail < working.size()) next.append(working, tail);
    working = std::move(next);
  }
  return working;
}

bbs::FileResult<std::string> expand_message_text(RunContext& run, const std::string& text) {
  bbs::FileResult<std::string> expanded;
  TemplateValues values;
  bool filled = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (run.convert_message_text) line = utf8_to_cp437(line);
    if (!run.values.no_check && line.find('@') != std::string::npos) {
      if (!filled) {
        bbs::FileResult<TemplateValues> filled_values = fill_template_values(run);
        if (!filled_values.ok()) return {filled_values.status};
        values = std::move(filled_values.value);
        filled = true;
      }
      expanded.value += expand_line(line, values);
    } else {
      expanded.value += line;
    }
  }
  return expanded;
}

bbs::FileResult<std::string> expand_for_recipient(RunContext& run, const std::string& signed_bytes) {
  bbs::FileResult<std::string> expanded = expand_message_text(run, platform::decode_dos_text(signed_bytes));
  if (expanded.ok()) expanded.value = platform::encode_dos_text(expanded.value);
  return expanded;
}

}  // namespace message
