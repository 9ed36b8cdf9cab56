// The sending modes as one table, a row each: the To form's letter and the
// values of it the mode takes, how the value is read into the request, how
// the mode chooses its recipients and posts to them, its lines on the usage
// screen and under --help, and the mode text its postings carry in the log.
// The command line, the sending and the usage screen all read it; a new
// mode is a row and its select function (sending_modes.cc).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "message/stop.h"
#include "message/run_values.h"
#include "recipients/command_line.h"
#include "recipients/sending_events.h"

namespace recipients {

struct Sending;  // one run of a mode: the board, the run's values, the request, the poster

struct ModeRow {
  SendingMode mode;
  char letter;  // the To form's second character: /T=, /L=, /B=, /D=
  // Whether the form's value is this mode's. The rows of one letter claim
  // values apart; a value no row of its letter claims chooses nobody.
  bool (*claims)(const std::string& value);
  // Reads the value into the request; may stop the run (the /B= list).
  message::Stop (*parse)(const message::RunSetup& setup, SendingEvents& events, const std::string& value,
                           RecipientRequest& request);
  // Visits the user records (count of them) and posts each message.
  message::Stop (*select)(Sending& s, std::int32_t count);
  std::span<const char* const> usage_lines;  // the usage screen's, byte for byte
  std::span<const char* const> help_lines;   // what --help adds for the mode
  const char* mode_text;                     // "TO MODE", "BROAD MODE", ...
};

// Every mode, in the order of the usage screen.
std::span<const ModeRow> sending_mode_rows();
// The row of a mode; nullptr for SendingMode::none.
const ModeRow* mode_row(SendingMode mode);

// The To forms as the refusal of a form that chooses nobody names them.
extern const char* const kToFormsNamed;

}  // namespace recipients
