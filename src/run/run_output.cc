/*
 * Turns the events of a run into screen rows, log pieces, standard output or standard error,
 * mostly by whether the console is a terminal. ScreenAndLog reaches the settings and the log state
 * through run_, so bind() has to come before any method that logs or draws the header or title.
 * Program receives created files and lock waits through the reports its constructor installs and
 * passes them to the same output. Scan progress and lock waits keep state between calls to hold
 * back repeats, so a scan has to end with scan_finished() and a wait with an event other than
 * waiting.
 */
#include "run/run_output.h"

#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/pause.h"
#include "run/errors.h"
#include "run/log.h"

namespace run {

// The run:: is needed: a bare print_at would find this member again and call itself without end.
void ScreenAndLog::print_at(int column, int row, const std::string& text) { run::print_at(column, row, text); }
void ScreenAndLog::print_text_at(int column, int row, const std::string& text) {
  run::print_text_at(column, row, text);
}

// The screen rows are filled in either case; only the copy to standard output depends on the
// terminal. No line end is added, so a caller puts one in the text or calls end_plain_line()
// afterwards.
void ScreenAndLog::place_error(int column, int row, const std::string& text) {
  print_at(column, row, text);
  if (!platform::console_is_terminal()) platform::write_stdout(for_stdout(text));
}

void ScreenAndLog::clear_screen() { run::clear_screen(); }
void ScreenAndLog::draw_header_screen() { run::draw_header_screen(run_->setup.settings); }
void ScreenAndLog::show_title() { run::show_title(run_->setup.values); }

void ScreenAndLog::log(const std::string& piece) {
  // Read afresh for each piece, because append_to_log switches the log off when a write fails;
  // later pieces are then dropped here.
  if (run_->log.enabled) append_to_log(run_->setup.settings, run_->log, piece);
}

void ScreenAndLog::print_plain(const std::string& text) { platform::write_stdout(text); }

void ScreenAndLog::warning(const std::string& text) {
  notice("warning: " + text);
  // The line end is added after caret_text, which would otherwise turn it into a caret pair as
  // well.
  log("Warning : " + bbsdata::caret_text(text) + "\n");
}

// Writes nothing to the log; callers that want the text there log it themselves.
void ScreenAndLog::notice(const std::string& text) {
  if (!platform::console_is_terminal()) {
    platform::write_stderr_line(text);
    return;
  }
  // The INFO row, blanked to its end first.
  print_at(12, 13, std::string(66, ' '));
  print_text_at(12, 13, text);
}

void ScreenAndLog::leftovers_settled(const std::string& text) {
  place_error(2, 14, text + "\n");
  log(text + "\n");
  leftovers_said_.push_back(text);
}

void ScreenAndLog::leftovers_refused(const std::string& text) { log("Refused : " + text + "\n"); }

// The log entry is made when the posting starts, so it shows that a posting was begun, not that it
// was completed.
void ScreenAndLog::posting_started(const posting::Letter& letter) {
  if (run_->log.enabled)
    run::log_message(run_->setup.settings, run_->log, letter.sender, letter.recipient, letter.subject,
                     letter.mode_text);
  print_text_at(12, 8, letter.sender);
  print_text_at(12, 9, letter.recipient);
  print_text_at(12, 10, letter.subject);
  print_at(12, 13, "Match Request ... Now Sending Mail");
}

// The screen shows neither the number nor the counters.
void ScreenAndLog::header_written(std::int32_t /*number*/) {}
void ScreenAndLog::counter_raised(posting::Counter /*counter*/) {}

// The widths have to cover what posting_started drew: 34 is the exact length of the "Match
// Request" text.
void ScreenAndLog::posting_done() {
  print_at(12, 8, std::string(61, ' '));
  print_at(12, 9, std::string(61, ' '));
  print_at(12, 10, std::string(60, ' '));
  print_at(12, 13, std::string(34, ' '));
}

namespace {
// 33 ms between drawings gives about 30 a second.
constexpr std::int64_t kProgressRedrawMs = 33;
}  // namespace

void ScreenAndLog::draw_progress(const Progress& progress) {
  // Blanked first, so that a short name leaves no rest of a longer one. The label is 34 characters
  // long, which puts the name at column 12 + 34 = 46.
  print_at(12, 12, std::string(59, ' '));
  print_at(12, 12, "Reading User Informations about : ");
  print_text_at(46, 12, progress.name);
  print_at(55, 6, "User(s) found : ");
  print_at(71, 6, std::to_string(progress.found));
  print_at(55, 7, "User #        : ");
  print_at(71, 7, std::to_string(progress.number));
  progress_drawn_ = true;
  progress_drawn_ms_ = platform::monotonic_ms();
  progress_pending_ = false;
}

void ScreenAndLog::record_scanned(const recipients::ScannedRecord& scanned) {
  // Without a terminal nobody sees them.
  if (!platform::console_is_terminal()) return;
  pending_.number = scanned.number;
  pending_.name = scanned.name();
  pending_.found = scanned.found;
  progress_pending_ = true;
  // After a drawing at 0 ms, records at 10 and 20 ms only replace pending_, and one at 33 ms is
  // drawn. A chosen record is drawn at once. progress_drawn_ stays true once set, so a later scan
  // is held back from the earlier one's last drawing.
  if (scanned.chosen || !progress_drawn_ || platform::monotonic_ms() - progress_drawn_ms_ >= kProgressRedrawMs)
    draw_progress(pending_);
}

// Draws the last record if the interval held it back; without this the final counts could be
// missing. Without a terminal nothing is ever pending.
void ScreenAndLog::scan_finished() {
  if (progress_pending_) draw_progress(pending_);
}

void ScreenAndLog::refused(const recipients::Refusal& refusal) {
  using Reason = recipients::Refusal::Reason;
  const std::string& text = refusal.text;
  // What the number means depends on the reason: a length or size limit for some, the node looked
  // for with no_such_node, where text "07" and number 7 give "NODE_NUMBER 07 : no node 7".
  const std::string limit = std::to_string(refusal.number);
  // Also the log entry for a list path that is too long, although standard output tells the two
  // apart.
  const std::string list_not_opened =
      "\nUnable to open: BROAD LIST FILE >> " + bbsdata::caret_text(text) + " \n" + message::kLogSeparator;
  switch (refusal.reason) {
    case Reason::name_too_long:
      print_plain("Error !\n" + refusal.which + " name longer than " + limit + " characters : " + text + "\n\n");
      break;
    case Reason::list_path_too_long:
      print_plain("Error !\nBroad File path longer than " + limit + " characters : " + text + "\n\n");
      break;
    case Reason::list_too_large:
      print_plain("Error !\nBroad File larger than " + limit + " bytes : " + text + "\n\n");
      break;
    case Reason::list_not_opened: print_plain("Error !\nCan't Open Broad File : " + text + "\n\n"); break;
    case Reason::too_many_names: print_plain("Error !\nMore than 1000 names in Broad File : " + text + "\n\n"); break;
    // Nothing is shown for this one, but a diagnostic that came with it is still logged below.
    case Reason::form_chooses_nobody: break;
    case Reason::no_such_node:
      place_error(2, 14, "NODE_NUMBER " + text + " : no node " + limit + " in MWORK\\WHOSON.DAT\n");
      break;
    case Reason::no_such_user_number:
      place_error(2, 14, "Error in /TO=#xxx parameter !\n");
      // Carries no line end, unlike the row above it; end_plain_line() adds one on standard output
      // only.
      place_error(2, 15, "xxx is greater than the total number of your users OR null ...");
      end_plain_line();
      break;
  }
  if (!refusal.diagnostic.empty()) log("Warning : " + bbsdata::caret_text(refusal.diagnostic) + "\n");
  // A second switch, so that the diagnostic stands in the log before the entry, which closes with
  // the separator. The reasons under default leave no more than their diagnostic.
  switch (refusal.reason) {
    case Reason::name_too_long:
      log("\n" + refusal.which + " name longer than " + limit + " characters >> " + bbsdata::caret_text(text) + " \n" +
          message::kLogSeparator);
      break;
    case Reason::list_path_too_long:
    case Reason::list_not_opened: log(list_not_opened); break;
    default: break;
  }
}

void Program::report_created_file(const bbsdata::CreatedFile& file) {
  const std::string text = created_file_text(file);
  // Goes to standard error even on a terminal, where notice() would use the INFO row.
  platform::write_stderr_line(text);
  output.log(text + "\n");
}

namespace {

constexpr int kFirstWaitNotice = 2;    // seconds
constexpr int kWaitNoticeEvery = 30;  // seconds

// The bytes waited for and their file (host path): the record (or
// records) of a record file, the byte range of another, the file alone for
// a whole file.
std::string waited_for(const bbsdata::LockWaitEvent& event) {
  const std::string& path = event.host_path;
  const auto size = static_cast<std::int64_t>(event.record_size);
  // Records count from 1: with size 128, start 256 and length 256 this gives 256 / 128 + 1 = 3 and
  // 512 / 128 = 4, so "records 3-4". The size is tested first to keep the remainders from dividing
  // by zero, and a range that cuts through a record is told in bytes.
  if (size > 0 && event.length > 0 && event.start % size == 0 && event.length % size == 0) {
    const std::int64_t first = event.start / size + 1, last = (event.start + event.length) / size;
    return (first == last ? "record " + std::to_string(first)
                          : "records " + std::to_string(first) + "-" + std::to_string(last)) +
           " of " + path;
  }
  // The end is inclusive: start 1000 and length 24 give "bytes 1000-1023".
  if (event.length > 0)
    return "bytes " + std::to_string(event.start) + "-" + std::to_string(event.start + event.length - 1) + " of " +
           path;
  if (event.start > 0) return path + " from byte " + std::to_string(event.start) + " on";
  return path;
}

}  // namespace

void Program::report_lock_wait(const bbsdata::LockWaitEvent& event) {
  using Kind = bbsdata::LockWaitEvent::Kind;
  const std::string seconds = std::to_string(event.seconds) + " s";
  switch (event.kind) {
    case Kind::waiting: {
      if (event.seconds < kFirstWaitNotice) return;
      // After a notice at 2 s the next is due at 32 s, and events in between are silent.
      if (wait_told_ && event.seconds < next_wait_notice_) return;
      const std::string text = "waiting " + seconds + ": another program holds " + waited_for(event);
      output.notice(text);
      // Only the first notice of a wait is logged; the repeats go to the screen or standard error.
      if (!wait_told_) output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      wait_told_ = true;
      next_wait_notice_ = event.seconds + kWaitNoticeEvery;
      return;
    }
    case Kind::went_on: {
      // A wait too short to have been announced also ends without a word.
      if (!wait_told_) return;
      const std::string text = "the run goes on after " + seconds + ": another program let go of " + waited_for(event);
      output.notice(text);
      output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      break;
    }
    // Does not ask wait_told_, so giving up is reported even when no notice came before it.
    case Kind::gave_up: {
      const std::string text = "gave up after " + seconds + ": another program kept its lock on " + waited_for(event);
      output.notice(text);
      output.log("Warning : " + bbsdata::caret_text(text) + "\n");
      break;
    }
    case Kind::interrupted: break;
  }
  // Reached by the events that end a wait; waiting returns earlier to keep its state. The next
  // wait then starts again with the 2 s rule, and next_wait_notice_ needs no reset because it is
  // read only while wait_told_ is set.
  wait_told_ = false;
}

void ScreenAndLog::end_plain_line() {
  if (!platform::console_is_terminal()) platform::write_stdout("\n");
}

}  // namespace run
