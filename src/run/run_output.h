// The screen, the log and the ends of a run, as the driver gives them to
// the layers below it, and the run's context together with them.
#pragma once
#include <string>

#include "bbsdata/shared_file.h"
#include "run/run_context.h"
#include "platform/host_file.h"

namespace run {

class ScreenAndLog final : public message::RunOutput {
 public:
  // The run whose settings say whether the log is on and where it is.
  void bind(RunContext& run) { run_ = &run; }

  void print_at(int column, int row, const std::string& text) override;
  void print_text_at(int column, int row, const std::string& text) override;
  void place_error(int column, int row, const std::string& text) override;
  void end_plain_line() override;
  void clear_screen() override;
  void draw_header_screen() override;
  void show_title() override;
  void log(const std::string& piece) override;
  void log_message(const std::string& sender, const std::string& recipient, const std::string& subject,
                   const std::string& mode_text) override;
  void print_plain(const std::string& text) override;
  void notice(const std::string& text) override;
  void warn(const std::string& text) override;

 private:
  RunContext* run_ = nullptr;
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
