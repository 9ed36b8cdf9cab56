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
  message::PreparedText letter;      // the message file as the run posts it
  std::int32_t next_number = 0;      // the conference's counter before the run
  std::int32_t messages = 0;
  std::map<std::string, int> waiting;  // found recipients: messages waiting + n
  posting::SystemRecord system;      // as the next posting would read it
};

// A BBS file that failed ends the preview with its text where the output
// stopped (status 1), whatever the file.
run::Outcome failed_file(const bbsdata::FileStatus& status) {
  if (status.ok()) return run::Outcome::go_on();
  run::Outcome outcome = run::Outcome::stop(run::Outcome::Kind::file_text);
  outcome.file = status;
  return outcome;
}
run::Outcome as_preview_ends(run::Outcome outcome) {
  if (outcome.kind == run::Outcome::Kind::file_fault) outcome.kind = run::Outcome::Kind::file_text;
  return outcome;
}

// Shows the message the run would post; a BBS file that fails stops it
// before it prints anything.
bbsdata::FileStatus show(run::RunContext& run, Preview& preview, const posting::Letter& letter,
                         posting::UserRecord loaded) {
  const std::string& sender = letter.sender;
  const std::string& recipient = letter.recipient;
  // A run raises the sender's messages posted after every message; when a
  // scan reaches the sender's own record it reads the raised count.
  namespace user = bbsdata::user_record;
  bbsdata::FileResult<std::int32_t> sender_number = bbsdata::find_user_number(run.board, sender);
  if (!sender_number.ok()) return sender_number.status;
  if (preview.messages > 0 && sender_number.value != bbsdata::kUserNotFound) {
    bbsdata::FileResult<std::int32_t> loaded_number =
        bbsdata::find_user_number(run.board, bbsdata::get_text(loaded, user::kUserName, user::kUserNameWidth));
    if (!loaded_number.ok()) return loaded_number.status;
    if (loaded_number.value == sender_number.value)
      bbsdata::put_i32(loaded, user::kMessagesPosted,
                       bbsdata::wrapping_add(bbsdata::get_i32(loaded, user::kMessagesPosted), preview.messages));
  }
  // The same steps as a posting: the text expanded for the loaded record,
  // then cut into the lines the message text file would store.
  PostedMessage message;
  preview.next_number = bbsdata::wrapping_add(preview.next_number, 1);
  message.number = preview.next_number;
  message.from = bbsdata::cut_text(sender, 60);
  message.to = bbsdata::cut_text(recipient, 60);
  message.subject = letter.subject;
  message.date_time = bbsdata::date_text() + " " + bbsdata::time_text();
  message.private_flag = run.setup.values.private_flag == 1;
  bbsdata::FileResult<message::StoredText> expanded =
      message::stored_text_for_recipient({run.setup, run.board, loaded, preview.system}, preview.letter);
  if (!expanded.ok()) return expanded.status;
  const message::StoredText& stored = expanded.value;
  for (std::string line : stored.lines) {
    message.text += line;
    line.pop_back();  // the carriage return
    message.lines.push_back(line);
  }
  message.text += '\0';
  ++preview.messages;
  // A posting raises the system's messages today before the next one reads
  // it; here only the kept record is raised.
  bbsdata::Bytes system(preview.system);
  namespace sys = bbsdata::system_record;
  bbsdata::put_i16(system, sys::kMessagesToday, bbsdata::wrapping_add16(bbsdata::get_i16(system, sys::kMessagesToday), 1));
  // Whether a recipient is found the sending mode decides, as it does for
  // the run; the count waiting is raised through the indexes, as a posting
  // raises it.
  bbsdata::FileResult<std::int32_t> found = bbsdata::find_user_number(run.board, recipient);
  if (!found.ok()) return found.status;
  if (found.value != bbsdata::kUserNotFound) ++preview.waiting[recipient];
  platform::write_stdout("Conference " + std::to_string(run.setup.values.conference_number) + ", " + letter.mode_text +
                         "\n");
  platform::write_stdout(format_message(message));
  // What the run would change in this letter without a word otherwise.
  for (const std::string& warning : stored.warnings) platform::write_stdout("  warning: " + printable_text(warning) + "\n");
  return bbsdata::FileStatus::success();
}

bbsdata::FileResult<std::int32_t> conference_counter(bbsdata::Board& board, int conference) {
  if (bbsdata::FileStatus opened = bbsdata::open_conference_file(board); !opened.ok()) return {opened};
  if (bbsdata::FileStatus read = board.conference_file.read_record(conference).status; !read.ok()) return {read};
  std::int32_t counter = bbsdata::get_i32(board.conference_file.bytes(), bbsdata::conference_record::kMessageCounter);
  board.conference_file.close();
  return {bbsdata::FileStatus::success(), counter};
}

bbsdata::FileStatus show_summary(run::RunContext& run, const recipients::RecipientRequest& request,
                                 const Preview& preview, const std::string& journal) {
  std::string out = "Summary\n";
  out += "  messages: " + std::to_string(preview.messages) + "\n";
  out += "  recipients not found among the users: " + std::to_string(run.tallies.not_found) + "\n";
  for (const std::string& name : request.recipients_not_found) out += "    " + printable_text(name) + "\n";
  if (preview.messages > 0) {
    int conference = run.setup.values.conference_number;
    out += "  conference " + std::to_string(conference) + " message counter: " +
           std::to_string(bbsdata::wrapping_add(preview.next_number, -preview.messages)) + " -> " +
           std::to_string(preview.next_number) + "\n";
    out += "  messages today (system): +" + std::to_string(preview.messages) + "\n";
    bbsdata::FileResult<std::int32_t> sender = bbsdata::find_user_number(run.board, request.sender_name);
    if (!sender.ok()) return sender.status;
    if (sender.value != bbsdata::kUserNotFound)
      out += "  messages posted by " + printable_text(request.sender_name) + ": +" +
             std::to_string(preview.messages) + "\n";
    for (const auto& [name, count] : preview.waiting)
      out += "  messages waiting for " + printable_text(name) + " in conference " + std::to_string(conference) + ": +" +
             std::to_string(count) + "\n";
  }
  out += journal;
  out += "Nothing was written.\n";
  platform::write_stdout(out);
  return bbsdata::FileStatus::success();
}


// What a run from here makes of the start directory's journal, for the
// summary: resumes it (and how many postings are left), or sets it aside.
std::string journal_note(const run::RunContext& run, const Preview& preview) {
  const std::string path = run::journal_path(run.setup.values);
  const run::JournalFile found = run::read_journal(path);
  const run::JournalKey key = run::journal_key(run, preview.letter);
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

// The preview from the command line to its summary: the status it ended
// with, after its texts.
int preview_run(run::RunContext& run, int argc, char** argv) {
  run.board.read_only_files = true;
  auto end = [&run](const run::Outcome& outcome) { return run::end_status(run, as_preview_ends(outcome)); };
  if (run::Outcome answered = run::answer_help_or_version(
          "varo-preview", argc, argv,
          "varo-preview takes varo's arguments and shows what that run would post; it writes nothing.\n\n");
      answered.stops())
    return end(answered);
  if (!run::argument_count_taken(argc, "varo-preview")) return end(run::Outcome::stop(run::Outcome::Kind::usage));
  run.setup.values.start_dir = platform::current_directory();
  if (run::Outcome read = run::read_config(run, false); read.stops()) return end(read);
  if (run::Outcome stored = run::store_command_line(run, argc, argv); stored.stops()) return end(stored);
  run.setup.values.message_file_arg = argv[6];  // as the run has it, for the journal's key
  recipients::RecipientRequest request;
  if (message::Stop parsed = recipients::parse_recipient_forms(run.setup, run.out, request); parsed.stops())
    return end(run::Outcome::of(parsed));
  if (request.broadcast_converted)
    platform::write_stdout("Broadcast list is UTF-8: names converted to code page 437\n");

  // The message file is read as the run reads it; the preview takes no
  // turn of the start directory and puts nothing back.
  message::MessageFileRead read =
      message::read_message_file(run.setup.values.message_file_path,
                                 message::own_files_of_the_run(run.setup, run.turn.file, run.turn.name));
  if (!read.ok) {
    run::Outcome refused = run::Outcome::stop(run::Outcome::Kind::error_line, run::letter_refusal_text(read));
    refused.diagnostic = run::letter_refusal_diagnostic(read, run.setup.values.message_file_path);
    return end(refused);
  }
  const std::string& bytes = read.bytes;
  Preview preview;
  preview.letter.convert = message::needs_cp437_conversion(bytes);
  if (preview.letter.convert) platform::write_stdout("Message file is UTF-8: text converted to code page 437\n");
  preview.letter.text = message::signed_text(run.setup, bytes, run.setup.values.conference_number);

  run.board.directory = run.setup.settings.bbs_path;
  if (run::Outcome opened = failed_file(bbsdata::open_data_files(run.board)); opened.stops()) return end(opened);
  preview.system = run.board.system_file.record;  // the start-up's read
  if (run.board.lock_kind == platform::LockKind::none)
    platform::write_stderr_line(run::board_without_locks_line(run.board.directory));
  if (run::Outcome checked = run::check_run_request(run, request); checked.stops()) return end(checked);
  bbsdata::FileResult<std::int32_t> counter = conference_counter(run.board, run.setup.values.conference_number);
  if (!counter.ok()) return end(failed_file(counter.status));
  preview.next_number = counter.value;
  if (message::Stop sent = recipients::run_sending_mode(
          {run.board, run.setup, run.out, run.tallies}, request,
          [&](const posting::Letter& letter, const posting::UserRecord& recipient) {
            return show(run, preview, letter, recipient);
          });
      sent.stops())
    return end(run::Outcome::of(sent));
  if (run::Outcome summed = failed_file(show_summary(run, request, preview, journal_note(run, preview)));
      summed.stops())
    return end(summed);
  return 0;
}

}  // namespace

void preview_main(int argc, char** argv) {
  platform::guard_standard_streams("varo-preview");
  // The preview prints; it draws no screen.
  platform::console_set_terminal(false);
  run::Program program;
  platform::exit_program(preview_run(program.context, argc, argv));
}

}  // namespace tools
