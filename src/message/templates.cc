#include "message/templates.h"

#include <cstdint>

#include "bbsdata/catalogue.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"
#include "message/charset.h"

namespace message {

const std::array<const char*, kTemplateKeywordCount> template_keywords = {
    "ALIAS",          "BBSSTARTDATE",     "BIRTHDATE",        "BOARDNAME",      "CALLS",
    "CALLSTODAY",     "CITY",             "DOWNLOADS",        "FIRST",          "KDOWNLOADED",
    "KUPLOADED",      "LASTDATEON",       "LASTFILECHECK",    "LASTTIMEON",     "MESSAGES",
    "MESSAGESTODAY",  "NODE",             "ORIGINAL",         "PHONE",          "SECURITY",
    "SYSTEMCALLS",    "SYSTEMCALLSTODAY", "SUBSCRIPTIONDATE", "TIMELEFT",       "TOTALCONFERENCES",
    "TOTALFILEAREAS", "TOTALNODES",       "TOTALUSERS",       "UPLOADS",        "UPLOADSTODAY",
    "USER",           "DOWNLOADSTODAY",   "EXTRAFILE"};

namespace {

namespace user = bbs::user_record;
namespace sys = bbs::system_record;

std::string number(std::int32_t value) { return std::to_string(value); }

std::string before_space(const std::string& text) { return text.substr(0, text.find(' ')); }
std::string after_space(const std::string& text) {
  std::size_t at = text.find(' ');
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// Each repetition replaces one placeholder; a line needs at most one per @
// it holds, and replacement texts may bring a few rounds more of their own.
constexpr std::size_t kExtraRepetitions = 64;

}  // namespace

TemplateValues fill_template_values(const RunContext& run) {
  bbs::ConstBytes u = bbs::user_file.bytes();
  bbs::ConstBytes s = bbs::system_file.bytes();
  std::string name = bbs::get_text(u, user::kUserName, user::kUserNameWidth);
  std::string last_on = bbs::get_text(u, user::kLastOn, user::kLastOnWidth);
  auto user_text = [&](std::size_t offset, std::size_t width) { return bbs::get_text(u, offset, width); };
  TemplateValues v;
  v[0] = user_text(user::kAlias, user::kAliasWidth);
  v[1] = bbs::get_text(s, sys::kBbsStartDate, sys::kDateWidth);
  v[2] = user_text(user::kBirthDate, user::kDateWidth);
  v[3] = bbs::get_text(s, sys::kBoardName, sys::kBoardNameWidth);
  v[4] = number(bbs::get_i16(u, user::kCalls));
  v[5] = number(bbs::get_i16(u, user::kCallsToday));
  v[6] = user_text(user::kCity, user::kCityWidth);
  v[7] = number(bbs::get_i32(u, user::kDownloads));
  v[8] = before_space(name);
  v[9] = number(bbs::get_i32(u, user::kKDownloaded));
  v[10] = number(bbs::get_i32(u, user::kKUploaded));
  v[11] = before_space(last_on);
  v[12] = user_text(user::kLastFileCheck, user::kDateWidth);
  v[13] = after_space(last_on);
  v[14] = number(bbs::get_i32(u, user::kMessagesPosted));
  v[15] = number(bbs::get_i16(s, sys::kMessagesToday));
  v[16] = number(bbs::leading_number16(run.settings.node_number_text));
  v[17] = user_text(user::kOriginalDate, user::kDateWidth);
  v[18] = user_text(user::kPhone, user::kPhoneWidth);
  v[19] = number(bbs::get_i16(u, user::kSecurityLevel));
  v[20] = number(bbs::get_i32(s, sys::kSystemCalls));
  v[21] = number(bbs::get_i16(s, sys::kSystemCallsToday));
  v[22] = user_text(user::kSubscriptionDate, user::kDateWidth);
  v[23] = number(bbs::get_i16(u, user::kTimeLeft));
  v[24] = number(bbs::conference_count);
  v[25] = number(bbs::file_area_count);
  v[26] = number(bbs::get_i16(s, sys::kTotalNodes));
  v[27] = number(static_cast<std::int16_t>(bbs::user_file.record_count()));
  v[28] = number(bbs::get_i32(u, user::kUploads));
  v[29] = number(bbs::get_i16(s, sys::kUploadsToday));
  v[30] = name;
  v[31] = number(bbs::get_i16(s, sys::kDownloadsToday));
  if (run.values.upload_name_given) v[32] = run.values.upload_name;
  return v;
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
    for (int k = 0; k < kTemplateKeywordCount; ++k)
      if (keyword == template_keywords[k]) replacement = values[k];
    std::size_t tail = p + keyword.size() + 2;
    working = working.substr(0, p) + replacement + (tail < working.size() ? working.substr(tail) : "");
  }
  return working;
}

std::string expand_message_text(const RunContext& run, const std::string& text) {
  std::string expanded;
  TemplateValues values;
  bool filled = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (run.convert_message_text) line = utf8_to_cp437(line);
    if (!run.values.no_check && line.find('@') != std::string::npos) {
      if (!filled) values = fill_template_values(run);
      filled = true;
      expanded += expand_line(line, values);
    } else {
      expanded += line;
    }
  }
  return expanded;
}

std::string expand_for_recipient(const RunContext& run, const std::string& signed_bytes) {
  return platform::encode_dos_text(expand_message_text(run, platform::decode_dos_text(signed_bytes)));
}

}  // namespace message
