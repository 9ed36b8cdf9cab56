#include "recipients/sending_modes.h"

#include <algorithm>
#include <cstdint>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "posting/post_message.h"

namespace recipients {

namespace {

namespace user = bbs::user_record;

// One run of a mode: the run, its request and where the messages go.
struct Sending {
  message::RunContext& run;
  RecipientRequest& request;
  const Poster& poster;
};

std::string loaded_name(const bbs::Board& board) {
  return bbs::cut_text(bbs::get_text(board.user_file.bytes(), user::kUserName, user::kUserNameWidth), kNameCapacity);
}

// A recipient who is not a user of the board: nobody's data in the letter.
void load_empty_record(bbs::Board& board) {
  std::fill(board.user_file.record.begin(), board.user_file.record.end(), std::uint8_t{0});
}

void post(Sending& s, const std::string& recipient, const char* mode_text) {
  s.poster(s.request.sender_name, recipient, s.request.subject_text, mode_text);
  s.run.out.stop_if_interrupted();
}

// The first user whose name equals the name, loaded; false when none is.
bool load_user_named(Sending& s, const std::string& name, std::int32_t count) {
  for (std::int32_t n = 1; n <= count; ++n) {
    s.run.out.stop_if_interrupted();
    if (!s.run.board.user_file.read_record(n)) break;
    if (names_equal(loaded_name(s.run.board), name)) return true;
  }
  load_empty_record(s.run.board);
  return false;
}

void show_scan_progress(Sending& s, std::int32_t n) {
  // The rows and the pause are for a sysop watching; without a terminal
  // nobody sees them.
  if (!platform::console_is_terminal()) return;
  message::RunOutput& out = s.run.out;
  out.print_at(12, 12, std::string(59, ' '));
  out.print_at(12, 12, "Reading User Informations about : ");
  out.print_text_at(46, 12, loaded_name(s.run.board));
  out.print_at(55, 6, "User(s) found : ");
  out.print_at(71, 6, std::to_string(s.run.posted_count));
  out.print_at(55, 7, "User #        : ");
  out.print_at(71, 7, std::to_string(n));
  platform::pause_ms(10);
}

void send_numero(Sending& s) {
  s.run.board.user_file.read_record(s.request.target_user_number);
  post(s, loaded_name(s.run.board), "NUMERO MODE");
}

void send_broad(Sending& s, std::int32_t count) {
  for (const std::string& entry : s.request.broadcast_names) {
    s.request.target_name = entry;
    load_user_named(s, s.request.target_name, count);
    post(s, s.request.target_name, "BROAD MODE");
  }
}

void send_new_current(Sending& s, std::int32_t count) {
  const message::Settings& settings = s.run.settings;
  bbs::open_whoson_file(s.run.board);
  std::int32_t node = bbs::leading_number(settings.node_number_text);
  bool found = s.run.board.whoson_file.read_record(node);
  s.run.board.whoson_file.close();
  if (!found) {
    s.run.out.place_error(2, 14, "NODE_NUMBER " + settings.node_number_text + " : no node " + std::to_string(node) +
                                     " in MWORK\\WHOSON.DAT\n");
    s.run.out.end_after_placed_error();
  }
  s.request.target_name = bbs::cut_text(
      bbs::get_text(s.run.board.whoson_file.bytes(), bbs::whoson_record::kNodeUserName, bbs::whoson_record::kNodeUserNameWidth),
      kNameCapacity);
  load_user_named(s, s.request.target_name, count);
  post(s, s.request.target_name, "NEW / CURRENT MODE");
}

void send_date(Sending& s, std::int32_t count) {
  platform::LocalTime today = platform::local_now();
  for (std::int32_t n = 1; n <= count; ++n) {
    s.run.out.stop_if_interrupted();
    if (!s.run.board.user_file.read_record(n)) break;
    if (loaded_name(s.run.board).empty()) break;
    std::string birth = bbs::get_text(s.run.board.user_file.bytes(), user::kBirthDate, user::kDateWidth);
    std::string padded = birth + std::string(8, '\0');
    int month = bbs::leading_number(padded.substr(0, 2));
    int day = bbs::leading_number(padded.substr(3, 2));
    if (s.request.date_form == DateForm::BIRTHDAY && month == today.month && day == today.day)
      post(s, loaded_name(s.run.board), "DATE / (User) MODE");
  }
}

void send_level_or_to(Sending& s, std::int32_t count) {
  for (std::int32_t n = 1; n <= count; ++n) {
    s.run.out.stop_if_interrupted();
    if (!s.run.board.user_file.read_record(n)) break;
    show_scan_progress(s, n);
    if (s.request.sending_mode == SendingMode::LEVEL) {
      if (bbs::get_i16(s.run.board.user_file.bytes(), user::kSecurityLevel) == s.request.match_level)
        post(s, loaded_name(s.run.board), "LEVEL MODE");
    } else if (names_equal(loaded_name(s.run.board), s.request.target_name)) {
      post(s, loaded_name(s.run.board), "TO MODE");
      return;
    }
  }
}

}  // namespace

bool names_equal(const std::string& a, const std::string& b) { return bbs::upper_ascii(a) == bbs::upper_ascii(b); }

void check_target_user_number(message::RunContext& run, const RecipientRequest& request) {
  std::int32_t n = request.target_user_number;
  if (n < 1 || n > run.board.user_file.record_count()) {
    run.out.place_error(2, 14, "Error in /TO=#xxx parameter !\n");
    run.out.place_error(2, 15, "xxx is greater than the total number of your users OR null ...");
    run.out.end_plain_line();
    run.out.end_after_placed_error();
  }
}

void run_sending_mode_with(message::RunContext& run, RecipientRequest& request, const Poster& poster) {
  Sending s{run, request, poster};
  std::int32_t count = s.run.board.user_file.record_count();
  switch (request.sending_mode) {
    case SendingMode::NUMERO: send_numero(s); break;
    case SendingMode::BROAD: send_broad(s, count); break;
    case SendingMode::NEW_CURRENT: send_new_current(s, count); break;
    case SendingMode::DATE: send_date(s, count); break;
    case SendingMode::LEVEL:
    case SendingMode::TO: send_level_or_to(s, count); break;
    case SendingMode::ALL:
      load_empty_record(s.run.board);
      post(s, "ALL", "ALL MODE");
      break;
    case SendingMode::none: break;
  }
}

void run_sending_mode(message::RunContext& run, RecipientRequest& request) {
  run_sending_mode_with(run, request,
                        [&run](const std::string& sender, const std::string& recipient, const std::string& subject,
                               const std::string& mode_text) {
                          posting::post_message(run, sender, recipient, subject, mode_text);
                        });
}

}  // namespace recipients
