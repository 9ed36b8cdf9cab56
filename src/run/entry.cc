#include "run/entry.h"

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/shared_file.h"
#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "posting/post_message.h"
#include "posting/tribbs_message_base.h"
#include "recipients/command_line.h"
#include "recipients/sending_modes.h"
#include "run/config.h"
#include "run/errors.h"
#include "run/letter.h"
#include "run/exit_status.h"
#include "run/journal.h"
#include "run/log.h"
#include "run/run_output.h"

namespace run {

namespace {

void read_param1(message::RunValues& values, const std::string& param1) {
  std::string lowered = bbsdata::lower_ascii(param1);
  if (bbsdata::equal_ignoring_case(param1, "NoCheck@")) values.no_check = true;
  std::size_t slash = lowered.rfind('\\');
  if (slash != std::string::npos) {
    values.upload_name_given = true;
    values.upload_name = bbsdata::cut_text(lowered.substr(slash + 1), message::kUploadNameCapacity);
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
  // The one exit of a run: every stage returns to here with its status.
  platform::exit_program(varo_run(program.context, argc, argv));
}

bool argument_count_taken(int argc, const std::string& program) {
  if (argc >= 7 && argc <= 8) return true;
  platform::write_stderr_line(std::to_string(argc - 1) + (argc == 2 ? " argument" : " arguments") + " given; " +
                              program +
                              " takes 6, or 7 with Param1: <From> <To> <Subject> <Private> <Conf> <File> [Param1]");
  return false;
}

int varo_run(RunContext& run, int argc, char** argv) {
  message::RunValues& values = run.setup.values;
  if (Outcome answered = answer_help_or_version("varo", argc, argv); answered.stops())
    return end_status(run, answered);
  platform::set_lost_output_status(kStatusReportIncomplete);
  if (!argument_count_taken(argc, "VARO")) return end_status(run, Outcome::stop(Outcome::Kind::usage));
  values.start_dir = platform::current_directory();
  if (values.start_dir.size() > message::kHostPathCapacity)
    return end_status(run, Outcome::stop(Outcome::Kind::fatal, "Start directory too long: " + values.start_dir));
  values.message_file_arg = argv[6];
  if (Outcome read = read_config(run); read.stops()) return end_status(run, read);
  if (Outcome stored = store_command_line(run, argc, argv); stored.stops()) return end_status(run, stored);
  recipients::RecipientRequest request;
  if (Outcome parsed = parse_recipient_arguments(run, request); parsed.stops()) return end_status(run, parsed);
  say_lost_turn_lock(run);
  return run_driver(run, request);
}

Outcome parse_recipient_arguments(RunContext& run, recipients::RecipientRequest& request) {
  run.out.clear_screen();
  if (message::Stop parsed = recipients::parse_recipient_forms(run.setup, run.out, request); parsed.stops())
    return Outcome::of(parsed);
  run.out.draw_header_screen();
  return prepare_message_file(run);
}

Outcome store_command_line(RunContext& run, int argc, char** argv) {
  message::RunValues& values = run.setup.values;
  // Typed in UTF-8 on Linux, stored as the board's code page 437, as the
  // letter and the list are. The From and To forms are kept whole: each
  // value is taken to its own capacity when parsed, and a name longer than
  // a user's name field is refused there, so that every name a user record
  // can hold can be addressed and none is cut to another user's.
  values.from_arg = as_cp437(argv[1]);
  values.to_arg = as_cp437(argv[2]);
  values.subject_arg = bbsdata::cut_text(as_cp437(argv[3]), message::kSubjectArgCapacity);
  values.private_flag = argv[4][0] == '1' ? 1 : 0;
  values.conference_number = bbsdata::leading_number16(argv[5]);
  values.conference_arg = argv[5];
  // Resolved once: the log's start resolved it already when the log is on.
  if (values.message_file_path.empty() || values.message_file_arg != argv[6])
    values.message_file_path = message::message_path_for(values, argv[6]);
  if (values.message_file_path.size() > message::kHostPathCapacity)
    return Outcome::stop(Outcome::Kind::fatal, "Message file path too long: " + values.message_file_path);
  if (argc == 8) read_param1(values, argv[7]);
  return Outcome::go_on();
}

Outcome check_run_request(RunContext& run, const recipients::RecipientRequest& request) {
  const std::string board = platform::resolve_path(run.board.directory);
  if (run.setup.values.conference_number < 1 || run.setup.values.conference_number > run.board.conference_count) {
    const std::string line = "no conference " + bbsdata::caret_text(run.setup.values.conference_arg) + " on the board in " +
                             board + " (it has " + std::to_string(run.board.conference_count) + ")";
    platform::write_stderr_line(line);
    log_stop_reason(run, line);
    place_error(2, 17, "Invalid conference number!\n\n\n\n\n\n");
    return Outcome::stop(Outcome::Kind::placed_error);
  }
  if (request.sending_mode != recipients::SendingMode::NUMERO) return Outcome::go_on();
  Outcome checked = Outcome::of(recipients::check_target_user_number(run.board, run.out, request));
  if (checked.kind == Outcome::Kind::placed_error) {
    bbsdata::FileResult<std::int32_t> users = run.board.user_file.record_count();
    // The number as typed: the value read from it may be 0 (no digits) or the largest one.
    const std::string typed = bbsdata::caret_text(request.target_name.substr(1));
    checked.diagnostic = "no user number " + typed + " on the board in " + board + " (its users are numbered 1 to " +
                         std::to_string(users.ok() ? users.value : 0) + ")";
  }
  return checked;
}

void say_lost_turn_lock(RunContext& run) {
  if (run.turn.file.is_open()) return;
  const std::string line = "no turn-taking lock in " + run.setup.values.start_dir +
                           ": neither VARO.CFG nor varo.lck could be opened for writing there, so runs from this "
                           "directory do not wait for each other";
  platform::write_stderr_line(line);
  run.out.log("Warning : " + bbsdata::caret_text(line) + "\n");
}

namespace {

std::string counted(std::int32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The conference by its number alone: the bytes its record holds before the
// counter are the BBS's own, and on a real board they may be anything.
std::string run_summary(RunContext& run) {
  const int conference = run.setup.values.conference_number;
  return counted(run.tallies.posted, "message", "messages") + " posted into conference " + std::to_string(conference) +
         "; " + counted(run.tallies.not_found, "recipient", "recipients") + " not found among the users; " +
         counted(static_cast<std::int32_t>(run.tallies.warnings.size()), "warning", "warnings");
}

namespace {

// A warning of the run's own: on standard error and in the log, and
// counted in the summary.
void say_warning(RunContext& run, const std::string& line) {
  platform::write_stderr_line(line);
  run.out.log("Warning : " + bbsdata::caret_text(line) + "\n");
  run.tallies.warnings.push_back(line);
}

// A board whose file system gives no byte-range lock is written unlocked:
// the sysop learns it before the first write, on standard error, on the
// screen and in the log, and the summary counts it among the warnings.
void say_board_without_locks(RunContext& run) {
  say_warning(run, board_without_locks_line(run.board.directory));
  if (platform::console_is_terminal())
    run.out.notice("No file locks on the board: the BBS must not run while VARO posts");
}

// How many messages the request means to post, when that is known before
// the postings (a level or a birthday is known only once every user is read).
std::string planned_count(const recipients::RecipientRequest& request) {
  using recipients::SendingMode;
  switch (request.sending_mode) {
    case SendingMode::BROAD: return std::to_string(request.broadcast_names.size());
    case SendingMode::LEVEL:
    case SendingMode::DATE: return {};
    case SendingMode::none: return "0";
    default: return "1";
  }
}

// A run that stops while posting says how far it got.
void say_posted_so_far(const RunContext& run, const recipients::RecipientRequest& request) {
  const std::string planned = planned_count(request);
  const std::string line =
      "the run stopped part way: posted " + std::to_string(run.tallies.posted) + " of " +
      (planned.empty() ? "the messages its selection chooses (the rest were not posted)" : planned + " messages");
  platform::write_stderr_line(line);
  log_stop_reason(run, line);
}

// The start directory's journal before the first posting; the line that
// says the run resumes a cut-off mailing (empty when it does not), said on
// the screen or standard output and in the log.
std::string open_journal(RunContext& run, const recipients::RecipientRequest& request, Journal& journal) {
  journal.lost = [&run](const std::string& line) { say_warning(run, line); };
  JournalStart start = journal.open(journal_path(run.setup.values), journal_key(run, run.letter));
  for (const std::string& line : start.warnings) say_warning(run, line);
  if (!start.resumed) return {};
  const std::string line = resuming_text(start.already_posted, planned_count(request));
  run.out.log(line + "\n");
  if (platform::console_is_terminal())
    run.out.notice(line);
  else
    platform::write_stdout(line + "\n");
  return line;
}

// Whether the start directory lies in the board's directory or below it
// (its own files there are the board's too). The start directory is the
// host's own path of it (no link, no ".."), so the board's path, as the
// host spells it, begins it exactly then; a board named through a symlink
// or ".." is not found to hold it. No call to the host: every run asks.
bool lies_below(const std::string& start_dir, const std::string& board_directory) {
  std::string board = platform::resolve_path(board_directory);
  while (board.size() > 1 && board.back() == '/') board.pop_back();
  return start_dir == board || (start_dir.size() > board.size() && start_dir.compare(0, board.size(), board) == 0 &&
                                (board == "/" || start_dir[board.size()] == '/'));
}

// The run's own files that it made in a start directory below the board
// belong to the board, as the board files it creates do.
void give_own_files_to_board(RunContext& run, Journal& journal) {
  if (run.board.read_only_files || !lies_below(run.setup.values.start_dir, run.board.directory)) return;
  if (run.log.created) {
    const std::string log = platform::resolve_path(run.setup.settings.log_path);
    platform::OpenedFile opened = platform::HostFile::open_entry(log, false);
    if (opened.ok()) bbsdata::give_new_file_to_board(opened.file, log);
  }
  journal.made = [](platform::HostFile& file, const std::string& path) { bbsdata::give_new_file_to_board(file, path); };
}

// The stderr lines and the status of a run that went to its end.
int closing_status(RunContext& run, const recipients::RecipientRequest& request) {
  int status = kStatusPosted;
  if (request.sending_mode == recipients::SendingMode::TO && run.tallies.posted == 0) {
    platform::write_stderr_line("no user named " + bbsdata::caret_text(request.target_name) + " on the board in " +
                                platform::resolve_path(run.board.directory) + ": nothing was posted");
    status = kStatusNameNotFound;
  }
  if (run.log.lost) {
    const std::string log = platform::resolve_path(run.setup.settings.log_path);
    if (status == kStatusPosted) {
      platform::write_stderr_line("every message the run chose was posted (" + std::to_string(run.tallies.posted) +
                                  "), but " + log + " lacks their record from the failed write on");
      status = kStatusReportIncomplete;
    } else {
      platform::write_stderr_line(log + " lacks the run's record from the failed write on");
    }
  }
  return status;
}

}  // namespace

int run_driver(RunContext& run, recipients::RecipientRequest& request) {
  // Named once from the start directory, and every board file by its whole
  // path: the run never leaves the start directory (making the board's
  // current for the start-up, as the DOS program did, would change nothing
  // that is opened).
  run.board.directory = board_directory(run);
  if (Outcome found = Outcome::of(bbsdata::find_board(run.board)); found.stops()) return end_status(run, found);
  if (run.board.lock_kind == platform::LockKind::none) say_board_without_locks(run);
  if (Outcome opened = Outcome::of(bbsdata::open_board_files(run.board)); opened.stops())
    return end_status(run, opened);
  // The system record the start-up read: the first posting's placeholders
  // take their values from it.
  run.tallies.system_record = run.board.system_file.record;
  if (Outcome checked = check_run_request(run, request); checked.stops()) return end_status(run, checked);
  Journal journal;
  give_own_files_to_board(run, journal);
  posting::TriBBSMessageBase base(run.board);
  const std::string resuming = open_journal(run, request, journal);
  Outcome sent = Outcome::of(recipients::run_sending_mode(
      {run.board, run.setup, run.out, run.tallies}, request, journalled_poster(run, journal, base)));
  if (sent.stops()) {
    // A refusal before the first posting (the node the run looks up has no
    // user) stops no mailing part way; a failure or a signal may.
    using Kind = Outcome::Kind;
    const bool refused =
        sent.kind != Kind::file_fault && sent.kind != Kind::file_text && sent.kind != Kind::interrupted;
    if (run.tallies.posted > 0 || !refused) say_posted_so_far(run, request);
    return end_status(run, sent);
  }
  // Every posting is made: the mailing is finished, and the same command
  // run again is a new one.
  if (const std::string kept = journal.finish(); !kept.empty()) say_warning(run, kept);
  platform::console_close();
  // The names no user has, each in the log.
  for (const std::string& name : request.recipients_not_found)
    run.out.log("Warning : no user named " + bbsdata::caret_text(name) +
                (request.sending_mode == recipients::SendingMode::TO ? ": nothing posted\n"
                                                                      : ": posted to the name as it stands\n"));
  request.broadcast_names.clear();
  const std::string summary = run_summary(run);
  closing_screen();
  // On a terminal the closing cleared the screen that said them.
  if (platform::console_is_terminal())
    for (const std::string& line : run.out.leftovers_said()) platform::write_stdout(line + "\n");
  if (!resuming.empty() && platform::console_is_terminal()) platform::write_stdout(resuming + "\n");
  // Also without a terminal: a run that posted nothing says so.
  platform::write_stdout(summary + "\n");
  // What standard output lost is said in the log as well as on standard
  // error, where the end of the run says it.
  if (const std::string lost = platform::stdout_loss_text(); !lost.empty())
    run.out.log("Warning : " + lost + ": the report on standard output is incomplete\n");
  // The summary and the separator are one piece: one write.
  run.out.log(summary + "\n" + message::kLogSeparator);
  close_log(run.setup.settings, run.log);
  return closing_status(run, request);
}

}  // namespace run
