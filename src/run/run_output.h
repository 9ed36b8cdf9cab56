// The screen, the log and the ends of a run, as the driver gives them to
// the layers below it, and the run's context together with them.
#pragma once
#include <string>
#include <vector>

#include "bbsdata/shared_file.h"
#include "recipients/sending_events.h"
#include "run/run_context.h"
#include "platform/host_file.h"

namespace run {

// The run's screen and log: the one place that decides where each event of
// the layers below goes (which row of the framed screen, the log, standard
// output or standard error), and the driver's own output.
class ScreenAndLog : public recipients::SendingEvents {
 public:
  // The run whose settings say whether the log is on and where it is.
  void bind(RunContext& run) { run_ = &run; }

  // Text at (column, row), written unchanged; data (names, subjects) with
  // control bytes as glyphs. Every row below is drawn through these two.
  virtual void print_at(int column, int row, const std::string& text);
  virtual void print_text_at(int column, int row, const std::string& text);
  // An error text; without a terminal it reaches standard output as well.
  void place_error(int column, int row, const std::string& text);
  // A line end on standard output when there is no terminal (after placed
  // errors that must end their line there).
  void end_plain_line();
  void clear_screen();
  // The frame and the five labels.
  void draw_header_screen();
  // The title line and the version.
  void show_title();
  // A piece appended to the log while the log is on.
  void log(const std::string& piece);
  // Plain text on standard output (no screen).
  void print_plain(const std::string& text);
  // A notice for the sysop while the run waits: on the screen's INFO row,
  // or on standard error without a terminal.
  void notice(const std::string& text);

  // The events: on the INFO row or standard error, and in the log.
  void warning(const std::string& text) override;
  // On the screen's row 14 (standard output without a terminal) and in the
  // log.
  void leftovers_settled(const std::string& text) override;
  // What leftovers_settled said, for a terminal, whose screen the run's
  // closing clears: the driver says it again after the closing line.
  const std::vector<std::string>& leftovers_said() const { return leftovers_said_; }
  // In the log, as "Refused : " and the text.
  void leftovers_refused(const std::string& text) override;
  // The posting's log entry, and its sender, recipient and subject on the
  // FROM, TO and SUBJECT rows with "Match Request ... Now Sending Mail" on
  // INFO, blanked again when it is done.
  void posting_started(const posting::Letter& letter) override;
  void header_written(std::int32_t number) override;
  void counter_raised(posting::Counter counter) override;
  void posting_done() override;
  // The scan's progress rows (WORK, "User(s) found" and "User #"), on a
  // terminal only, and drawn about 30 times a second at most (a terminal
  // cannot show more), but always for a chosen record and for the last.
  void record_scanned(const recipients::ScannedRecord& scanned) override;
  void scan_finished() override;
  // The refusal's texts on standard output or the screen, and in the log.
  void refused(const recipients::Refusal& refusal) override;

 private:
  struct Progress {
    std::int32_t number = 0;
    std::string name;
    std::int32_t found = 0;
  };
  void draw_progress(const Progress& progress);

  RunContext* run_ = nullptr;
  std::vector<std::string> leftovers_said_;
  bool progress_drawn_ = false;
  std::int64_t progress_drawn_ms_ = 0;
  bool progress_pending_ = false;  // a record scanned but not drawn yet
  Progress pending_;
};

// One run: its context, whose output is the screen and the log. It begins
// and ends with the host as a process starts (no lock kind, drive map or
// resolved directories of an earlier run); while it lasts, a lock the host
// would not give up is written to its log.
struct Program {
  Program() : context(output) {
    platform::forget_run_host_state();
    output.bind(context);
    platform::set_lock_release_report([this](const std::string& line) { output.log(line); });
    bbsdata::set_created_file_report([this](const bbsdata::CreatedFile& file) { report_created_file(file); });
    bbsdata::set_lock_wait_report([this](const bbsdata::LockWaitEvent& event) { report_lock_wait(event); });
  }
  ~Program() {
    bbsdata::set_lock_wait_report(nullptr);
    bbsdata::set_created_file_report(nullptr);
    platform::set_lock_release_report(nullptr);
    platform::forget_run_host_state();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ScreenAndLog output;
  RunContext context;

 private:
  // On standard error and in the log.
  void report_created_file(const bbsdata::CreatedFile& file);
  // A wait for another program's lock: said after 2 s, then every 30 s,
  // and when it ends (on the INFO row or standard error, the first and the
  // last in the log too); a wait that failed is said however long it was.
  void report_lock_wait(const bbsdata::LockWaitEvent& event);
  bool wait_told_ = false;
  int next_wait_notice_ = 0;
};

}  // namespace run
