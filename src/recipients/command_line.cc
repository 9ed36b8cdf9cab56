#include "recipients/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "bbsdata/texts.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "platform/dos_text.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "recipients/mode_table.h"

namespace recipients {

namespace {

constexpr std::size_t kBroadcastReadChars = 79;
// A list holds at most 1000 names of a line each: a file larger than this
// is no list and is not read.
constexpr std::int64_t kBroadcastMaxBytes = std::int64_t{1} << 20;

// The text behind the first '='; an argument without one has no value.
std::string form_value(const std::string& argument) {
  std::size_t at = argument.find('=');
  return at == std::string::npos ? std::string() : argument.substr(at + 1);
}

std::string blanks_for_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// The list's path as the host has it, for the lines on standard error.
std::string list_host_path(const message::RunSetup& setup, const std::string& path) {
  return platform::resolve_path(platform::is_absolute_path(path) ? path : setup.values.start_dir + "/" + path);
}

message::Stop read_broadcast_list(const message::RunSetup& setup, SendingEvents& events, RecipientRequest& request) {
  std::string bytes;
  if (!platform::read_whole_file(request.broadcast_path, bytes, kBroadcastMaxBytes)) {
    const int error = errno;
    const std::string& path = request.broadcast_path;
    const std::string host_path = list_host_path(setup, path);
    if (error == EFBIG)
      return refuse(events, {Refusal::Reason::list_too_large, path, {}, kBroadcastMaxBytes,
                             "cannot read " + host_path + ": larger than " + std::to_string(kBroadcastMaxBytes) +
                                 " bytes"});
    // Without a path the start directory would be named, which is there.
    const std::string cause =
        path.empty() ? "cannot open the list: /B= names no file"
                     : "cannot open the list " + host_path + ": " + platform::error_text(error);
    return refuse(events, {Refusal::Reason::list_not_opened, path, {}, 0, cause});
  }
  // The list as a DOS text file, in code page 437 as the board stores names.
  message::drop_byte_order_mark(bytes);
  std::string text = platform::decode_dos_text(bytes);
  request.broadcast_converted = message::needs_cp437_conversion(text);
  if (request.broadcast_converted) text = message::utf8_to_cp437(text);
  for (std::size_t at = 0; at < text.size();) {
    // Lines are read at most 79 characters at a time, as a piece each.
    std::size_t end = std::min(text.find('\n', at), at + kBroadcastReadChars - 1);
    end = std::min(end + 1, text.size());
    std::string line = text.substr(at, end - at);
    at = end;
    bbsdata::strip_newline(line);
    if (request.broadcast_names.size() == kMaxBroadcastNames) {
      // Dropping names would leave users without their letter: refuse.
      return refuse(events, {Refusal::Reason::too_many_names, request.broadcast_path, {}, 0,
                             "the list " + list_host_path(setup, request.broadcast_path) + " has more than " +
                                 std::to_string(kMaxBroadcastNames) + " names (line " +
                                 std::to_string(kMaxBroadcastNames + 1) + " is one too many): nothing was posted"});
    }
    request.broadcast_names.push_back(bbsdata::cut_text(line, kNameCapacity));
  }
  return message::Stop::go_on();
}

// The From or /T= name when it is longer than a name field holds: shown,
// logged and said on standard error, and the run stops before it reads or
// posts anything.
message::Stop refuse_long_name(SendingEvents& events, const char* which, const std::string& name) {
  if (name.size() <= kNameCapacity) return message::Stop::go_on();
  const std::string length = std::to_string(name.size());
  return refuse(events, {Refusal::Reason::name_too_long, name, which, static_cast<std::int64_t>(kNameCapacity),
                         bbsdata::lower_ascii(which) + " name of " + length +
                             " characters refused: a user's name holds at most " + std::to_string(kNameCapacity) +
                             ", and a name cut to fit could be another user's"});
}

// A list path longer than its field holds: cut, it would name another
// file, so the run stops before it reads anything.
message::Stop refuse_long_list_path(SendingEvents& events, const std::string& path) {
  return refuse(events, {Refusal::Reason::list_path_too_long, path, {}, static_cast<std::int64_t>(kBroadcastPathCapacity),
                         "list path of " + std::to_string(path.size()) + " characters refused: it holds at most " +
                             std::to_string(kBroadcastPathCapacity) + ", and a path cut to fit names another file"});
}

// A To form that chooses nobody (an /L= value that is no number, /T=@ with
// neither N nor U behind it, a /D= value that is neither USER nor WEEK) is
// refused before anything is read or posted.
message::Stop refuse_empty_form(SendingEvents& events, const std::string& to_arg) {
  return refuse(events, {Refusal::Reason::form_chooses_nobody, to_arg, {}, 0,
                         "the To form " + bbsdata::caret_text(to_arg) + " chooses no recipient; the To forms are " +
                             kToFormsNamed});
}

// The mode whose form the To argument is; letter_known says whether any mode
// has the form's letter at all.
const ModeRow* row_for_form(char letter, const std::string& value, bool& letter_known) {
  letter_known = false;
  for (const ModeRow& row : sending_mode_rows()) {
    if (row.letter != letter) continue;
    letter_known = true;
    if (row.claims(value)) return &row;
  }
  return nullptr;
}

}  // namespace

message::Stop parse_broadcast_form(const message::RunSetup& setup, SendingEvents& events, const std::string& value, RecipientRequest& request) {
  if (value.size() > kBroadcastPathCapacity) return refuse_long_list_path(events, value);
  request.broadcast_path = value;
  return read_broadcast_list(setup, events, request);
}

message::Stop parse_recipient_forms(const message::RunSetup& setup, SendingEvents& events, RecipientRequest& request) {
  const message::RunValues& args = setup.values;
  const std::string sender = form_value(args.from_arg);
  char form = args.to_arg.size() > 1 ? args.to_arg[1] : '\0';
  std::string value = form_value(args.to_arg);
  if (message::Stop refused = refuse_long_name(events, "From", sender); refused.stops()) return refused;
  if (form == 'T')
    if (message::Stop refused = refuse_long_name(events, "To", value); refused.stops()) return refused;
  bool letter_known = false;
  const ModeRow* row = row_for_form(form, value, letter_known);
  if (!letter_known) {
    // The usage screen, and the cause on standard error and in the log.
    message::Stop usage = message::Stop::because(message::Stop::Reason::usage);
    usage.diagnostic = "the To form " + bbsdata::caret_text(args.to_arg) + " is not one VARO takes; the To forms are " +
                       kToFormsNamed;
    return usage;
  }
  if (row == nullptr) return refuse_empty_form(events, args.to_arg);
  request.sender_name = blanks_for_underscores(sender);
  if (message::Stop parsed = row->parse(setup, events, value, request); parsed.stops()) return parsed;
  request.sending_mode = row->mode;
  request.subject_text = blanks_for_underscores(bbsdata::cut_text(form_value(args.subject_arg), kSubjectCapacity));
  return message::Stop::go_on();
}

}  // namespace recipients
