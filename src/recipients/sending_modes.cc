#include "recipients/sending_modes.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/name_index.h"
#include "bbsdata/texts.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "posting/post_message.h"
#include "recipients/birthdays.h"
#include "recipients/mode_table.h"

namespace recipients {

// One run of a mode: the board and the run's values, its request, its row
// and where the messages go, and the record loaded for the next posting.
struct Sending {
  const SendingRun& run;
  RecipientRequest& request;
  const ModeRow& row;
  const Poster& poster;
  posting::UserRecord recipient = {};
};

namespace {

namespace user = bbsdata::user_record;

std::string loaded_name(const bbsdata::Board& board) {
  return bbsdata::cut_text(bbsdata::get_text(board.user_file.bytes(), user::kUserName, user::kUserNameWidth), kNameCapacity);
}

// The record in the user file's buffer as the next posting's recipient.
void take_loaded_record(Sending& s) { s.recipient = s.run.board.user_file.record; }

// A recipient who is not a user of the board: nobody's data in the letter.
void take_empty_record(Sending& s) { s.recipient.assign(s.run.board.user_file.record_size(), std::uint8_t{0}); }

using message::Stop;

Stop interrupted_or_go_on() {
  return platform::interrupt_requested() ? Stop::because(Stop::Reason::interrupted) : Stop::go_on();
}

// Posts under the mode's text to the record taken last, then stops the run
// when a signal asked for it meanwhile.
Stop post(Sending& s, const std::string& recipient) {
  const posting::Letter letter{s.request.sender_name, recipient, s.request.subject_text, s.row.mode_text};
  if (Stop o = Stop::of(s.poster(letter, s.recipient)); o.stops()) return o;
  return interrupted_or_go_on();
}

// A recipient no user was found for, counted and kept for the summary.
void note_not_found(Sending& s, const std::string& name) {
  ++s.run.tallies.not_found;
  s.request.recipients_not_found.push_back(name);
}

// Record n of the user file into its buffer; found is false when it is absent.
Stop read_user(Sending& s, std::int32_t n, bool& found) {
  bbsdata::RecordRead read = s.run.board.user_file.read_record(n);
  found = read.found;
  return Stop::of(read.status);
}

// The first user among records first to last whose name equals the name,
// loaded (when none is, the user the indexes give the name, as for an
// alias; an empty record when they give none); the name is counted when it
// reaches no user.
Stop load_user_named(Sending& s, const std::string& name, std::int32_t first, std::int32_t last) {
  bool loaded = false;
  for (std::int32_t n = first; n <= last && !loaded; ++n) {
    if (Stop o = interrupted_or_go_on(); o.stops()) return o;
    bool found = false;
    if (Stop o = read_user(s, n, found); o.stops()) return o;
    if (!found) break;
    loaded = names_equal(loaded_name(s.run.board), name);
  }
  bbsdata::FileResult<bool> found = recipient_found(s.run.board, name, loaded);
  if (!found.ok()) return Stop::of(found.status);
  if (!found.value) {
    take_empty_record(s);
    note_not_found(s, name);
    return Stop::go_on();
  }
  if (!loaded) {
    // Reached through the indexes (an alias): the letter is filled from
    // the record of the user behind the name.
    bbsdata::FileResult<std::int32_t> number = bbsdata::find_user_number(s.run.board, name);
    if (!number.ok()) return Stop::of(number.status);
    if (Stop o = read_user(s, number.value, loaded); o.stops()) return o;
  }
  if (loaded)
    take_loaded_record(s);
  else
    take_empty_record(s);
  return Stop::go_on();
}

// Record n, which is loaded, as the scan reads it, and whether the scan
// chose it; the run's screen decides how often a sysop watching sees it.
void report_scanned(Sending& s, std::int32_t n, bool chosen) {
  s.run.events.record_scanned({n, s.run.board.user_file.bytes(), chosen, s.run.tallies.posted});
}

Stop send_numero(Sending& s, std::int32_t /*count*/) {
  bool found = false;  // checked before: the number names a record
  if (Stop o = read_user(s, s.request.target_user_number, found); o.stops()) return o;
  take_loaded_record(s);
  return post(s, loaded_name(s.run.board));
}

// The first record of each listed name, found in one pass over the user
// file (0 for a name no record carries); pass_end gets the last record
// read. The pass reads runs of records under one lock each, since it only
// looks: each posting reads its record again under the record's own lock.
// A run another node keeps locked is read record by record, each waited
// for as a scan waits.
Stop first_records_of(Sending& s, std::int32_t count, std::unordered_map<std::string, std::int32_t>& first,
                         std::int32_t& pass_end) {
  for (const std::string& entry : s.request.broadcast_names) first.emplace(bbsdata::upper_ascii(entry), 0);
  std::size_t unmatched = first.size();
  pass_end = 0;
  bbsdata::RecordFile& users = s.run.board.user_file;
  const std::size_t size = users.record_size();
  auto note = [&](std::int32_t n, bbsdata::ConstBytes record) {
    auto it = first.find(bbsdata::upper_ascii(bbsdata::cut_text(
        bbsdata::get_text(record, user::kUserName, user::kUserNameWidth), kNameCapacity)));
    if (it != first.end() && it->second == 0) {
      it->second = n;
      --unmatched;
    }
  };
  std::vector<std::uint8_t> run;
  while (pass_end < count && unmatched > 0) {
    if (Stop o = interrupted_or_go_on(); o.stops()) return o;
    const std::int64_t wanted = std::min<std::int64_t>(bbsdata::RecordFile::kRecordsPerRun, count - pass_end);
    if (users.read_run(pass_end, wanted, run) == bbsdata::RecordFile::RunRead::read) {
      const auto whole = static_cast<std::int32_t>(run.size() / size);
      for (std::int32_t i = 0; i < whole; ++i)
        note(pass_end + i + 1, bbsdata::ConstBytes(run.data() + static_cast<std::size_t>(i) * size, size));
      pass_end += whole;
      if (whole < wanted) break;  // the file ends sooner
      continue;
    }
    for (std::int64_t i = 0; i < wanted; ++i) {
      bool found = false;
      if (Stop o = read_user(s, pass_end + 1, found); o.stops()) return o;
      if (!found) return Stop::go_on();
      ++pass_end;
      note(pass_end, users.bytes());
    }
  }
  return Stop::go_on();
}

// Loads the list entry's user as a scan from the first record would: the
// record the pass found, read again just before the posting so that the
// letter shows it as it is now (a sender on the list sees the counts the
// earlier postings raised). A record that no longer carries the name means
// a search as before; a name the pass did not find is looked for among the
// records added since (a new user logging on meanwhile).
Stop load_listed_user(Sending& s, const std::string& entry, std::int32_t record, std::int32_t pass_end,
                         std::int32_t count) {
  if (record != 0) {
    bool found = false;
    if (Stop o = read_user(s, record, found); o.stops()) return o;
    if (found && names_equal(loaded_name(s.run.board), entry)) {
      take_loaded_record(s);
      return Stop::go_on();
    }
    return load_user_named(s, entry, 1, count);
  }
  bbsdata::FileResult<std::int32_t> users = s.run.board.user_file.record_count();
  if (!users.ok()) return Stop::of(users.status);
  return load_user_named(s, entry, pass_end + 1, users.value);
}

// The list in one pass over the user file and one read per posting, not a
// scan per name.
Stop send_broad(Sending& s, std::int32_t count) {
  std::unordered_map<std::string, std::int32_t> first;
  std::int32_t pass_end = 0;
  if (Stop o = first_records_of(s, count, first, pass_end); o.stops()) return o;
  for (const std::string& entry : s.request.broadcast_names) {
    s.request.target_name = entry;
    const std::int32_t record = first.at(bbsdata::upper_ascii(entry));
    if (Stop o = load_listed_user(s, entry, record, pass_end, count); o.stops()) return o;
    if (Stop o = post(s, s.request.target_name); o.stops()) return o;
  }
  return Stop::go_on();
}

Stop send_new_current(Sending& s, std::int32_t count) {
  const message::Settings& settings = s.run.setup.settings;
  if (Stop o = Stop::of(bbsdata::open_whoson_file(s.run.board)); o.stops()) return o;
  std::int32_t node = bbsdata::leading_number(settings.node_number_text);
  bbsdata::RecordRead read = s.run.board.whoson_file.read_record(node);
  // The nodes the board has, for the line that says NODE_NUMBER names none.
  bbsdata::FileResult<std::int32_t> nodes{bbsdata::FileStatus::success(), 0};
  if (read.status.ok() && !read.found) nodes = s.run.board.whoson_file.record_count();
  s.run.board.whoson_file.close();
  if (Stop o = Stop::of(read.status); o.stops()) return o;
  if (!read.found) {
    Stop refused = refuse(s.run.events, {Refusal::Reason::no_such_node, settings.node_number_text, {}, node, {}});
    refused.diagnostic = "no node " + std::to_string(node) + " in " +
                         platform::resolve_path(s.run.board.whoson_file.path) + " (it has " +
                         std::to_string(nodes.ok() ? nodes.value : 0) + "): [NODE_NUMBER=" +
                         bbsdata::caret_text(settings.node_number_text) + "] in VARO.CFG names no node of the board";
    return refused;
  }
  s.request.target_name = bbsdata::cut_text(bbsdata::get_text(s.run.board.whoson_file.bytes(), bbsdata::whoson_record::kNodeUserName,
                                                      bbsdata::whoson_record::kNodeUserNameWidth),
                                        kNameCapacity);
  if (Stop o = load_user_named(s, s.request.target_name, 1, count); o.stops()) return o;
  return post(s, s.request.target_name);
}

Stop send_date(Sending& s, std::int32_t count) {
  const std::vector<MonthDay> days = days_from(platform::local_now(), days_greeted(s.request.date_form));
  for (std::int32_t n = 1; n <= count; ++n) {
    if (Stop o = interrupted_or_go_on(); o.stops()) return o;
    bool found = false;
    if (Stop o = read_user(s, n, found); o.stops()) return o;
    if (!found || loaded_name(s.run.board).empty()) break;
    std::string birth = bbsdata::get_text(s.run.board.user_file.bytes(), user::kBirthDate, user::kDateWidth);
    std::string padded = birth + std::string(8, '\0');
    int month = bbsdata::leading_number(padded.substr(0, 2));
    int day = bbsdata::leading_number(padded.substr(3, 2));
    if (born_on_one_of(days, month, day)) {
      take_loaded_record(s);
      if (Stop o = post(s, loaded_name(s.run.board)); o.stops()) return o;
    }
  }
  return Stop::go_on();
}

Stop send_level_or_to(Sending& s, std::int32_t count) {
  for (std::int32_t n = 1; n <= count; ++n) {
    if (Stop o = interrupted_or_go_on(); o.stops()) return o;
    bool found = false;
    if (Stop o = read_user(s, n, found); o.stops()) return o;
    if (!found) break;
    const bool matches = s.request.sending_mode == SendingMode::LEVEL
                             ? bbsdata::get_i16(s.run.board.user_file.bytes(), user::kSecurityLevel) == s.request.match_level
                             : names_equal(loaded_name(s.run.board), s.request.target_name);
    report_scanned(s, n, matches);
    if (!matches) continue;
    take_loaded_record(s);
    if (s.request.sending_mode == SendingMode::TO) return post(s, loaded_name(s.run.board));
    if (Stop o = post(s, loaded_name(s.run.board)); o.stops()) return o;
  }
  s.run.events.scan_finished();
  // Nobody of that name: nothing was posted, so the name reaches nobody.
  if (s.request.sending_mode == SendingMode::TO) note_not_found(s, s.request.target_name);
  return Stop::go_on();
}

Stop send_all(Sending& s, std::int32_t /*count*/) {
  take_empty_record(s);
  return post(s, "ALL");
}

// A level as the design reads it: blanks, an optional sign, then at least
// one digit (what follows the digits is not read).
bool is_level_number(const std::string& value) {
  std::size_t at = value.find_first_not_of(" \t\r\n\v\f");
  if (at == std::string::npos) return false;
  if (value[at] == '+' || value[at] == '-') ++at;
  return at < value.size() && value[at] >= '0' && value[at] <= '9';
}

bool is_new_current_form(const std::string& value) {
  return value.size() > 1 && value[0] == '@' && (value[1] == 'N' || value[1] == 'U');
}
bool is_numero_form(const std::string& value) { return !value.empty() && value[0] == '#'; }

bool is_all_form(const std::string& value) { return bbsdata::upper_ascii(value) == "ALL"; }
// Any other /T= value is a name: upper-cased, '_' as blank.
bool is_name_form(const std::string& value) {
  return (value.empty() || (value[0] != '@' && value[0] != '#')) && !is_all_form(value);
}

constexpr const char* kToUsage[] = {"      <To>      is </T=Fname_Lname>      the destination Name\n"};
constexpr const char* kNewCurrentUsage[] = {"                or </T=@NEW>             Current New User\n",
                                            "                or </T=@USER>            Current User\n"};
constexpr const char* kNumeroUsage[] = {"                or </T=#xxx>             xxx User's Number\n"};
constexpr const char* kAllUsage[] = {"                or </T=ALL>              Sent to ALL\n"};
constexpr const char* kLevelUsage[] = {"                or </L=xxx>              the user's sec level to match\n"};
constexpr const char* kBroadUsage[] = {"                or </B=<File>>           Text File with user's name\n"};
constexpr const char* kDateHelp[] = {"      <To>      or </D=USER>             every user whose birthday is today\n",
                                     "                or </D=WEEK>             every user whose birthday falls in\n",
                                     "                                         the seven days from today (run weekly)\n",
                                     "                                         (USER and WEEK in upper case)\n"};

constexpr ModeRow kModeRows[] = {
    {SendingMode::TO, 'T', is_name_form,
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.target_name = bbsdata::upper_ascii(value);
       std::replace(request.target_name.begin(), request.target_name.end(), '_', ' ');
       return Stop::go_on();
     },
     send_level_or_to, kToUsage, {}, "TO MODE"},
    {SendingMode::NEW_CURRENT, 'T', is_new_current_form,
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.target_name = value;
       request.new_user_variant = value[1] == 'N';
       return Stop::go_on();
     },
     send_new_current, kNewCurrentUsage, {}, "NEW / CURRENT MODE"},
    {SendingMode::NUMERO, 'T', is_numero_form,
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.target_name = value;
       // A number past 32 bits stays past every user file instead of
       // wrapping round to another user's record.
       request.target_user_number = bbsdata::leading_number_held(std::string_view(value).substr(1));
       return Stop::go_on();
     },
     send_numero, kNumeroUsage, {}, "NUMERO MODE"},
    {SendingMode::ALL, 'T', is_all_form,
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.target_name = bbsdata::upper_ascii(value);
       return Stop::go_on();
     },
     send_all, kAllUsage, {}, "ALL MODE"},
    {SendingMode::LEVEL, 'L', is_level_number,
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.match_level = bbsdata::leading_number16(value);
       return Stop::go_on();
     },
     send_level_or_to, kLevelUsage, {}, "LEVEL MODE"},
    {SendingMode::BROAD, 'B', [](const std::string&) { return true; }, parse_broadcast_form, send_broad, kBroadUsage,
     {}, "BROAD MODE"},
    {SendingMode::DATE, 'D', [](const std::string& value) { return value == "USER" || value == "WEEK"; },
     [](const message::RunSetup&, SendingEvents&, const std::string& value, RecipientRequest& request) {
       request.date_value = bbsdata::cut_text(value, kDateValueCapacity);
       request.date_form = value == "WEEK" ? DateForm::WEEK : DateForm::BIRTHDAY;
       return Stop::go_on();
     },
     send_date, {}, kDateHelp, "DATE / (User) MODE"},
};

}  // namespace

std::span<const ModeRow> sending_mode_rows() { return kModeRows; }

const ModeRow* mode_row(SendingMode mode) {
  for (const ModeRow& row : kModeRows)
    if (row.mode == mode) return &row;
  return nullptr;
}

const char* const kToFormsNamed =
    "/T=Fname_Lname, /T=ALL, /T=@NEW, /T=@USER, /T=#xxx, /L=xxx (a number), /B=<File>, /D=USER and /D=WEEK";

bbsdata::FileResult<bool> recipient_found(bbsdata::Board& board, const std::string& name, bool record_loaded) {
  if (record_loaded) return {bbsdata::FileStatus::success(), true};
  bbsdata::FileResult<std::int32_t> number = bbsdata::find_user_number(board, name);
  if (!number.ok()) return {number.status};
  return {bbsdata::FileStatus::success(), number.value != bbsdata::kUserNotFound};
}

std::string ScannedRecord::name() const {
  return bbsdata::cut_text(bbsdata::get_text(record, user::kUserName, user::kUserNameWidth), kNameCapacity);
}

bool names_equal(const std::string& a, const std::string& b) { return bbsdata::upper_ascii(a) == bbsdata::upper_ascii(b); }

message::Stop check_target_user_number(bbsdata::Board& board, SendingEvents& events,
                                          const RecipientRequest& request) {
  std::int32_t n = request.target_user_number;
  bbsdata::FileResult<std::int32_t> users = board.user_file.record_count();
  if (!users.ok()) return Stop::of(users.status);
  if (n < 1 || n > users.value) {
    return refuse(events, {Refusal::Reason::no_such_user_number, {}, {}, n, {}});
  }
  return Stop::go_on();
}

message::Stop run_sending_mode(const SendingRun& run, RecipientRequest& request, const Poster& poster) {
  bbsdata::FileResult<std::int32_t> users = run.board.user_file.record_count();
  if (!users.ok()) return Stop::of(users.status);
  const ModeRow* row = mode_row(request.sending_mode);
  if (row == nullptr) return Stop::go_on();
  Sending s{run, request, *row, poster};
  return row->select(s, users.value);
}

}  // namespace recipients
