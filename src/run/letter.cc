#include "run/letter.h"

#include <utility>

#include "bbsdata/shared_file.h"
#include "message/charset.h"
#include "message/leftovers.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "run/errors.h"
#include "run/run_output.h"

namespace run {

namespace {


// Held from before the message file is read to the end of the process:
// runs that share a start directory take turns, which also keeps their log
// entries apart. The lock lies on VARO.CFG, far beyond its end, where it
// touches no byte of the file and no lock file has to be left behind; only
// when VARO.CFG cannot be opened for writing does varo.lck stand in for it.
constexpr const char* kRunLockName = "varo.lck";
constexpr std::int64_t kRunLockOffset = std::int64_t{1} << 40;
// How long a run waits for its turn (an hour), and how often the screen,
// and standard error without a terminal, say so.
constexpr int kTurnWaitSeconds = 3600;
constexpr int kTurnNoticeSeconds = 5;
constexpr int kTurnPlainNoticeSeconds = 60;

std::string start_dir_file(const message::RunValues& values, const std::string& name) {
  return values.start_dir + "\\" + name;
}

Outcome take_run_lock(RunContext& run) {
  TurnLock& lock = run.turn;
  // VARO.CFG is open already when its reading could open it for writing,
  // and not tried again when that open was refused.
  lock.name = "VARO.CFG";
  if (!lock.file.is_open() && !lock.config_not_writable)
    lock.file = platform::HostFile::open(start_dir_file(run.setup.values, lock.name), false).file;
  if (!lock.file.is_open()) {
    lock.name = kRunLockName;
    lock.file = platform::HostFile::open(start_dir_file(run.setup.values, lock.name), true).file;
  }
  if (!lock.file.is_open()) return Outcome::go_on();
  // The first try of the lock is also the probe of the lock kind.
  platform::LockKind kind = platform::detect_lock_kind_locking(lock.file, kRunLockOffset, 1, lock.turn);
  if (lock.turn.held()) return Outcome::go_on();
  // Another run from this directory may be posting (an upload batch beside
  // a long mailing): this one waits its turn, which that run gives up when
  // it ends or dies, and says so. A second a try, sleeping in between.
  lock.turn = bbsdata::lock_with_retries(lock.file, kRunLockOffset, 1, kind, kTurnWaitSeconds + 1, [&](int waited) {
    if (waited % kTurnNoticeSeconds == 0 &&
        (waited % kTurnPlainNoticeSeconds == 0 || platform::console_is_terminal()))
      run.out.notice("another VARO run in this directory is posting: this run waits its turn (" +
                     std::to_string(waited) + " s)");
  });
  if (lock.turn.held()) return Outcome::go_on();
  if (platform::interrupt_requested()) return Outcome::stop(Outcome::Kind::interrupted);
  return Outcome::stop(Outcome::Kind::error_line, "Another VARO run in this directory holds its turn");
}

}  // namespace

Outcome prepare_message_file(RunContext& run) {
  const std::string message = run.setup.values.message_file_path;
  const bool piped = message::is_standard_input(message);
  message::MessageFileRead read;
  if (piped) read = message::read_message_file(message, message::own_files_of_the_run(run.setup, run.turn.file, run.turn.name));
  if (read.ok || !piped) {
    if (Outcome turn = take_run_lock(run); turn.stops()) return turn;
  }
  if (!piped) {
    // The leftovers of an interrupted run lie beside a letter file.
    std::string letter_path = message;
    Outcome settled = Outcome::of(message::settle_leftovers(run.setup.values, run.out, letter_path));
    run.setup.values.message_file_path = letter_path;
    if (settled.stops()) return settled;
    read = message::read_message_file(letter_path, message::own_files_of_the_run(run.setup, run.turn.file, run.turn.name));
  }
  if (!read.ok) {
    Outcome refused_letter = Outcome::stop(Outcome::Kind::error_line, letter_refusal_text(read));
    refused_letter.diagnostic = letter_refusal_diagnostic(read, run.setup.values.message_file_path);
    return refused_letter;
  }
  run.letter.convert = message::needs_cp437_conversion(read.bytes);
  run.letter.text = message::signed_text(run.setup, std::move(read.bytes), run.setup.values.conference_number);
  run.out.show_title();
  return Outcome::go_on();
}

}  // namespace run
