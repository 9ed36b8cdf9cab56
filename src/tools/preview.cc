#include "tools/preview.h"

#include <map>
#include <string>
#include <utility>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "bbsdata/texts.h"
#include "bbsdata/name_index.h"
#include "message/charset.h"
#include "message/message_file.h"
#include "message/templates.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "posting/post_message.h"
#include "recipients/command_line.h"
#include "recipients/sending_modes.h"
#include "run/config.h"
#include "run/entry.h"
#include "run/errors.h"
#include "run/journal.h"
#include "run/run_output.h"
#include "tools/message_base.h"

namespace tools {

namespace {

// What the run would post, gathered message by message.
struct Preview {
  std::string signed_text;           // the message file as the run posts it
  std::int32_t next_number = 0;      // the conference's counter before the run
  std::int32_t messages = 0;
  std::map<std::string, int> waiting;  // found recipients: messages waiting + n
};

// A BBS file that failed ends the preview with its text, as it ends a run.
void end_if_failed(const bbsdata::FileStatus& status) {
  if (status.ok()) return;
  platform::write_stderr_line(run::file_fault_diagnostic(status));
  run::data_fatal_handler(run::file_fault_text(status));
}
template <typename T>
T value_or_end(bbsdata::FileResult<T> result) {
  end_if_failed(result.status);
  return std::move(result.value);
}

void show(message::RunContext& run, Preview& preview, const std::string& sender, const std::string& recipient,
          const std::string& subject, const std::string& mode_text) {
  // A run raises the sender's messages posted after every message; when a
  // scan reaches the sender's own record it reads the raised count.
  namespace user = bbsdata::user_record;
  std::int32_t sender_number = value_or_end(bbsdata::find_user_number(run.board, sender));
  bbsdata::Bytes loaded = run.board.user_file.bytes();
  if (preview.messages > 0 && sender_number != bbsdata::kUserNotFound &&
      value_or_end(bbsdata::find_user_number(run.board, bbsdata::get_text(loaded, user::kUserName, user::kUserNameWidth))) ==
          sender_number)
    bbsdata::put_i32(loaded, user::kMessagesPosted, bbsdata::wrapping_add(bbsdata::get_i32(loaded, user::kMessagesPosted), preview.messages));
  // The same steps as a posting: the text expanded for the loaded record,
  // then cut into the lines the message text file would store.
  PostedMessage message;
  preview.next_number = bbsdata::wrapping_add(preview.next_number, 1);
  message.number = preview.next_number;
  message.from = bbsdata::cut_text(sender, 60);
  message.to = bbsdata::cut_text(recipient, 60);
  message.subject = subject;
  message.date_time = bbsdata::date_text() + " " + bbsdata::time_text();
  message.private_flag = run.values.private_flag == 1;
  message::StoredText stored = value_or_end(message::stored_text_for_recipient(run, preview.signed_text));
  for (std::string line : stored.lines) {
    message.text += line;
    line.pop_back();  // the carriage return
    message.lines.push_back(line);
  }
  message.text += '\0';
  ++preview.messages;
  // A posting raises the system's messages today before the next one reads
  // it; here only the buffer is raised.
  bbsdata::Bytes system = run.board.system_file.bytes();
  namespace sys = bbsdata::system_record;
  bbsdata::put_i16(system, sys::kMessagesToday, bbsdata::wrapping_add16(bbsdata::get_i16(system, sys::kMessagesToday), 1));
  // Whether a recipient is found the sending mode decides, as it does for
  // the run; the count waiting is raised through the indexes, as a posting
  // raises it.
  if (value_or_end(bbsdata::find_user_number(run.board, recipient)) != bbsdata::kUserNotFound) ++preview.waiting[recipient];
  platform::write_stdout("Conference " + std::to_string(run.values.conference_number) + ", " + mode_text + "\n");
  platform::write_stdout(format_message(message));
  // What the run would change in this letter without a word otherwise.
  for (const std::string& warning : stored.warnings) platform::write_stdout("  warning: " + printable_text(warning) + "\n");
}

std::int32_t conference_counter(bbsdata::Board& board, int conference) {
  end_if_failed(bbsdata::open_conference_file(board));
  end_if_failed(board.conference_file.read_record(conference).status);
  std::int32_t counter = bbsdata::get_i32(board.conference_file.bytes(), bbsdata::conference_record::kMessageCounter);
  board.conference_file.close();
  return counter;
}

void show_summary(message::RunContext& run, const recipients::RecipientRequest& request,
                  const Preview& preview, const std::string& journal) {
  std::string out = "Summary\n";
  out += "  messages: " + std::to_string(preview.messages) + "\n";
  out += "  recipients not found among the users: " + std::to_string(run.recipients_not_found) + "\n";
  for (const std::string& name : request.recipients_not_found) out += "    " + printable_text(name) + "\n";
  if (preview.messages > 0) {
    int conference = run.values.conference_number;
    out += "  conference " + std::to_string(conference) + " message counter: " +
           std::to_string(bbsdata::wrapping_add(preview.next_number, -preview.messages)) + " -> " +
           std::to_string(preview.next_number) + "\n";
    out += "  messages today (system): +" + std::to_string(preview.messages) + "\n";
    if (value_or_end(bbsdata::find_user_number(run.board, request.sender_name)) != bbsdata::kUserNotFound)
      out += "  messages posted by " + printable_text(request.sender_name) + ": +" +
             std::to_string(preview.messages) + "\n";
    for (const auto& [name, count] : preview.waiting)
      out += "  messages waiting for " + printable_text(name) + " in conference " + std::to_string(conference) + ": +" +
             std::to_string(count) + "\n";
  }
  out += journal;
  out += "Nothing was written.\n";
  platform::write_stdout(out);
}

// What a run from here makes of the start directory's journal, for the
// summary: resumes it (and how many postings are left), or sets it aside.
std::string journal_note(message::RunContext& run, const Preview& preview) {
  const std::string path = run::journal_path(run.values);
  const run::JournalFile found = run::read_journal(path);
  const run::JournalKey key = run::journal_key(run, preview.signed_text);
  const auto done = static_cast<std::int32_t>(found.postings.size());
  switch (found.state) {
    case run::JournalFile::State::absent: return {};
    case run::JournalFile::State::unreadable:
      return "  journal: " + path + " cannot be read (" + found.problem + "): a run ignores it\n";
    case run::JournalFile::State::damaged:
      return "  journal: " + path + " is damaged (" + found.problem + "): a run ignores it\n";
    case run::JournalFile::State::sound: break;
  }
  if (found.key != key)
    return "  journal: " + path + " holds another mailing that was cut off (" + run::mailing_text(found.key) +
           "): a run is a new mailing and replaces it\n";
  const std::int32_t left = preview.messages > done ? preview.messages - done : 0;
  return "  journal: a run resumes this mailing, which was cut off: " + std::to_string(done) + " of " +
         std::to_string(preview.messages) + " posted already, " + std::to_string(left) +
         " left (the messages above are the whole mailing)\n";
}

}  // namespace

void preview_main(int argc, char** argv) {
  platform::guard_standard_streams("varo-preview");
  // The preview prints; it draws no screen.
  platform::console_set_terminal(false);
  run::Program program;
  message::RunContext& run = program.context;
  run.board.read_only_files = true;
  run::answer_help_or_version("varo-preview", argc, argv,
                              "varo-preview takes varo's arguments and shows what that run would post; it writes "
                              "nothing.\n\n");
  if (argc < 7 || argc > 8) run::show_usage(run.values);
  run.values.start_dir = platform::current_directory();
  run::read_config(run, false);
  run::store_command_line(run, argc, argv);
  run.values.message_file_arg = argv[6];  // as the run has it, for the journal's key
  recipients::RecipientRequest request;
  run::end_if_stopped(run, recipients::parse_recipient_forms(run, request));
  if (request.broadcast_converted)
    platform::write_stdout("Broadcast list is UTF-8: names converted to code page 437\n");

  // The message file is read as the run reads it; the preview takes no
  // turn of the start directory and puts nothing back.
  message::MessageFileRead read =
      message::read_message_file(run.values.message_file_path, message::own_files_of_the_run(run));
  if (!read.ok) run::stop_with_error_line(read.refusal);
  const std::string& bytes = read.bytes;
  run.convert_message_text = message::needs_cp437_conversion(bytes);
  if (run.convert_message_text) platform::write_stdout("Message file is UTF-8: text converted to code page 437\n");
  Preview preview;
  preview.signed_text = message::signed_text(run, bytes, run.values.conference_number);

  run.board.directory = run.settings.bbs_path;
  end_if_failed(bbsdata::open_data_files(run.board));
  if (run.board.lock_kind == platform::LockKind::none)
    platform::write_stderr_line(run::board_without_locks_line(run.board.directory));
  run::check_run_request(run, request);
  preview.next_number = conference_counter(run.board, run.values.conference_number);
  run::end_if_stopped(run, recipients::run_sending_mode_with(run, request,
                                    [&](const std::string& sender, const std::string& recipient,
                                        const std::string& subject, const std::string& mode_text) {
                                      show(run, preview, sender, recipient, subject, mode_text);
                                      return bbsdata::FileStatus::success();
                                    }));
  show_summary(run, request, preview, journal_note(run, preview));
  platform::exit_program(0);
}

}  // namespace tools
