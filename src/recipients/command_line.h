// The From, To and Subject forms of the command line: the sender, the
// subject and the recipient request (the sending mode and its operand).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "message/stop.h"
#include "recipients/sending_events.h"
#include "message/run_values.h"

namespace recipients {

enum class SendingMode { none, NUMERO, BROAD, NEW_CURRENT, DATE, LEVEL, TO, ALL };
enum class DateForm { BIRTHDAY, WEEK };

inline constexpr std::size_t kSubjectCapacity = 40;
// The BBS's name fields hold 60 characters. A From or /T= name longer than
// that is refused, never cut: cut, it could be another user's name.
inline constexpr std::size_t kNameCapacity = 60;
inline constexpr std::size_t kBroadcastPathCapacity = 127;
inline constexpr std::size_t kDateValueCapacity = 11;
inline constexpr std::size_t kMaxBroadcastNames = 1000;

struct RecipientRequest {
  std::string sender_name;
  std::string subject_text;
  SendingMode sending_mode = SendingMode::none;
  bool new_user_variant = false;       // /T=@NEW rather than /T=@USER
  std::string target_name;             // TO: upper-cased, '_' as blank
  std::int16_t match_level = 0;        // LEVEL
  std::int32_t target_user_number = 0; // NUMERO
  std::string broadcast_path;          // BROAD
  std::vector<std::string> broadcast_names;
  bool broadcast_converted = false;    // the list was UTF-8
  std::string date_value;              // DATE
  DateForm date_form = DateForm::BIRTHDAY;
  // Filled by the sending mode: every recipient no user was found for, in
  // the order met (the run's recipients_not_found counts them).
  std::vector<std::string> recipients_not_found;
};

// Turns the run's from_arg, to_arg and subject_arg into the request (reading
// the broadcast list for /B=), without touching the screen or any file but
// the list. Stops the run with the usage screen for a refused form, with a
// line for standard error naming the To forms for a form that chooses no
// recipient (/L=abc, /T=@FOO, /D=MONTH), after
// its error (shown and logged) when the From or /T= name is longer than a
// name field holds, and after the list file's error (shown and logged) when
// the list cannot be opened or holds more than 1000 names.
[[nodiscard]] message::Stop parse_recipient_forms(const message::RunSetup& setup, SendingEvents& events, RecipientRequest& request);

// The /B= form's value: the list's path, refused when longer than its field
// holds, and the names the list holds (the file's error shown and logged).
[[nodiscard]] message::Stop parse_broadcast_form(const message::RunSetup& setup, SendingEvents& events, const std::string& value,
                                                    RecipientRequest& request);

}  // namespace recipients
