#include "run/entry.h"

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "recipients/command_line.h"
#include "recipients/sending_modes.h"
#include "run/config.h"
#include "run/errors.h"
#include "run/log.h"
#include "run/run_output.h"

namespace run {

namespace {

void read_param1(message::RunValues& values, const std::string& param1) {
  std::string lowered = bbs::lower_ascii(param1);
  if (bbs::equal_ignoring_case(param1, "NoCheck@")) values.no_check = true;
  std::size_t slash = lowered.rfind('\\');
  if (slash != std::string::npos) {
    values.upload_name_given = true;
    values.upload_name = bbs::cut_text(lowered.substr(slash + 1), message::kUploadNameCapacity);
  }
}

// An argument that is UTF-8 beyond ASCII, converted; any other as it is.
std::string as_cp437(const char* argument) {
  return message::needs_cp437_conversion(argument) ? message::utf8_to_cp437(argument) : std::string(argument);
}

}  // namespace

void varo_main(int argc, char** argv) {
  platform::guard_standard_streams("varo");
  platform::ignore_file_size_signal();
  platform::catch_interrupts();
  Program program;
  message::RunContext& run = program.context;
  message::RunValues& values = run.values;
  answer_help_or_version("varo", argc, argv);
  if (argc < 7 || argc > 8) show_usage(values);
  values.start_dir = platform::current_directory();
  if (values.start_dir.size() > message::kHostPathCapacity)
    fatal_error("Start directory too long: " + values.start_dir);
  values.message_file_arg = argv[6];
  read_config(run);
  store_command_line(run, argc, argv);
  recipients::RecipientRequest request;
  end_if_stopped(run, recipients::parse_recipient_arguments(run, request));
  run_driver(run, request);
  platform::exit_program(0);
}

void store_command_line(message::RunContext& run, int argc, char** argv) {
  message::RunValues& values = run.values;
  // Typed in UTF-8 on Linux, stored as the board's code page 437, as the
  // letter and the list are. The From and To forms are kept whole: each
  // value is taken to its own capacity when parsed, and a name longer than
  // a user's name field is refused there, so that every name a user record
  // can hold can be addressed and none is cut to another user's.
  values.from_arg = as_cp437(argv[1]);
  values.to_arg = as_cp437(argv[2]);
  values.subject_arg = bbs::cut_text(as_cp437(argv[3]), message::kSubjectArgCapacity);
  values.private_flag = argv[4][0] == '1' ? 1 : 0;
  values.conference_number = bbs::leading_number16(argv[5]);
  // Resolved once: the log's start resolved it already when the log is on.
  if (values.message_file_path.empty() || values.message_file_arg != argv[6])
    values.message_file_path = message::message_path_for(values, argv[6]);
  if (values.message_file_path.size() > message::kHostPathCapacity)
    fatal_error("Message file path too long: " + values.message_file_path);
  if (argc == 8) read_param1(values, argv[7]);
}

void check_run_request(message::RunContext& run, const recipients::RecipientRequest& request) {
  if (run.values.conference_number < 1 || run.values.conference_number > run.board.conference_count) {
    place_error(2, 17, "Invalid conference number!\n\n\n\n\n\n");
    end_after_placed_error();
  }
  if (request.sending_mode == recipients::SendingMode::NUMERO)
    end_if_stopped(run, recipients::check_target_user_number(run, request));
}

namespace {

std::string counted(std::int32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The name the BBS shows for the conference, as a posting read it, or read
// now for a run that posted nothing; empty when it cannot be read.
std::string conference_name(message::RunContext& run) {
  if (!run.conference_name.empty() || run.posted_count > 0) return run.conference_name;
  bbs::Board& board = run.board;
  const int conference = run.values.conference_number;
  if (!bbs::open_conference_file(board).ok()) return {};
  bbs::RecordRead read = board.conference_file.read_record(conference);
  board.conference_file.close();
  if (!read.status.ok() || !read.found) return {};
  return bbs::get_text(board.conference_file.bytes(), bbs::conference_record::kName,
                       bbs::conference_record::kNameWidth);
}

}  // namespace

std::string run_summary(message::RunContext& run) {
  const int conference = run.values.conference_number;
  std::string name = conference_name(run);
  return counted(run.posted_count, "message", "messages") + " posted into conference " + std::to_string(conference) +
         (name.empty() ? "" : " (" + bbs::caret_text(name) + ")") + "; " +
         counted(run.recipients_not_found, "recipient", "recipients") + " not found among the users; " +
         counted(static_cast<std::int32_t>(run.warnings.size()), "warning", "warnings");
}

namespace {

// A board whose file system gives no byte-range lock is written unlocked:
// the sysop learns it before the first write, on standard error, on the
// screen and in the log, and the summary counts it among the warnings.
void say_board_without_locks(message::RunContext& run) {
  const std::string line = board_without_locks_line(run.board.directory);
  platform::write_stderr_line(line);
  if (platform::console_is_terminal())
    run.out.notice("No file locks on the board: the BBS must not run while VARO posts");
  run.out.log("Warning : " + bbs::caret_text(line) + "\n");
  run.warnings.push_back(line);
}

}  // namespace

void run_driver(message::RunContext& run, recipients::RecipientRequest& request) {
  // Named once from the start directory: a relative TRIBBS_PATH would name
  // another directory once the board's is current.
  run.board.directory = board_directory(run);
  platform::change_directory(run.board.directory);
  end_if_stopped(run, message::Outcome::of(bbs::find_board(run.board)));
  if (run.board.lock_kind == platform::LockKind::none) say_board_without_locks(run);
  end_if_stopped(run, message::Outcome::of(bbs::open_board_files(run.board)));
  platform::change_directory(run.values.start_dir);
  check_run_request(run, request);
  end_if_stopped(run, recipients::run_sending_mode(run, request));
  platform::console_close();
  request.broadcast_names.clear();
  const std::string summary = run_summary(run);
  run.out.log(summary + "\n");
  run.out.log(message::kLogSeparator);
  close_log(run.settings);
  closing_screen();
  // Also without a terminal: a run that posted nothing says so.
  platform::write_stdout(summary + "\n");
}

}  // namespace run
