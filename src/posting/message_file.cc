#include "posting/message_file.h"

#include "bbsdata/shared_file.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "posting/charset.h"
#include "run/config.h"
#include "run/errors.h"
#include "run/log.h"
#include "run/run_values.h"

namespace posting {

bool convert_message_text = false;

namespace {

bool prepared = false;

// Held from before the message file is prepared to the end of the process:
// runs that share a start directory share its temporary files, so they take
// turns. The lock lies on VARO.CFG, far beyond its end, where it touches no
// byte of the file and no lock file has to be left behind; only when
// VARO.CFG cannot be opened for writing does varo.lck stand in for it.
constexpr const char* kRunLockName = "varo.lck";
constexpr std::int64_t kRunLockOffset = std::int64_t{1} << 40;
platform::HostFile run_lock;

void take_run_lock() {
  platform::OpenError error;
  std::string path = start_dir_file("VARO.CFG");
  run_lock = platform::HostFile::open(path, false, &error);
  if (!run_lock.is_open()) {
    path = start_dir_file(kRunLockName);
    run_lock = platform::HostFile::open(path, true, &error);
  }
  if (!run_lock.is_open()) return;
  platform::LockKind kind = platform::detect_lock_kind(platform::resolve_path(path));
  for (int attempt = 0; attempt < bbs::kShareRetryCount; ++attempt) {
    if (run_lock.lock(kRunLockOffset, 1, kind) == platform::LockResult::locked) return;
    platform::pause_ms(bbs::kShareRetryPauseMs);
  }
  run::stop_with_error_line("Another VARO run in this directory holds its turn");
}

// Copies the bytes as they are; on any failure the partial copy is removed.
bool copy_file(const std::string& source, const std::string& destination) {
  platform::OpenError error;
  platform::HostFile in = platform::HostFile::open_read_only(source, &error);
  if (!in.is_open()) return false;
  platform::remove_file(destination);
  platform::HostFile out = platform::HostFile::open(destination, true, &error);
  if (!out.is_open()) return false;
  char buffer[16384];
  std::int64_t at = 0;
  for (;;) {
    long got = in.read_at(buffer, sizeof buffer, at);
    if (got == 0) return true;
    if (got < 0 || out.write_at(buffer, static_cast<std::size_t>(got), at) != got) {
      out.close();
      platform::remove_file(destination);
      return false;
    }
    at += got;
  }
}

void remove_temporary_files() {
  platform::remove_file(start_dir_file(kHeldName));
  platform::remove_file(start_dir_file(kExpandedName));
  platform::remove_file(start_dir_file(kOwnerName));
}

// Registered once the backup exists: a run that stops before its end still
// leaves the user's text as it found it.
void restore_at_exit() {
  if (prepared) restore_after_run();
}

}  // namespace

std::string start_dir_file(const std::string& name) { return run::values.start_dir + "\\" + name; }

std::string signature_line() { return "By VARO " + run::values.version_text; }

// The signature line is added where the text ends: a DOS text file ends at
// its first Ctrl-Z, and a signature behind one would never be posted. The
// bytes behind it are only cut from the working copy; the backup keeps them.
std::string signed_text(const std::string& bytes, int conference) {
  if (conference_without_signature(conference)) return bytes;
  return bytes.substr(0, bytes.find('\x1A')) + platform::encode_dos_text(signature_line() + " \n");
}

bool conference_without_signature(int conference) {
  for (std::int16_t listed : run::settings.no_signature_confs)
    if (listed == conference) return true;
  return false;
}

bool recover_interrupted_run() {
  std::string backup = start_dir_file(kBackupName);
  std::string owner_file = start_dir_file(kOwnerName);
  std::string owner;
  bool have_owner = platform::read_whole_file(owner_file, owner) && !owner.empty();
  if (!platform::file_exists(backup)) {
    // Nothing was changed yet when the run stopped, or it was put back.
    if (have_owner || platform::file_exists(start_dir_file(kHeldName))) remove_temporary_files();
    return false;
  }
  if (!have_owner) {
    // The backup was still being written: the message file was not touched.
    platform::remove_file(backup);
    remove_temporary_files();
    return false;
  }
  platform::rename_file(backup, owner);
  remove_temporary_files();
  std::string notice = "Restored " + owner + " left changed by an interrupted run";
  run::place_error(2, 14, notice + "\n");
  if (run::settings.log_enabled) run::append_to_log(notice + "\n");
  return true;
}

void prepare_message_file() {
  take_run_lock();
  recover_interrupted_run();
  const std::string& message = run::values.message_file_path;
  if (!platform::file_exists(message)) run::stop_with_error_line("Unable to open: " + bbs::upper_ascii(message));
  std::string backup = start_dir_file(kBackupName);
  if (!copy_file(message, backup))
    run::stop_with_error_line("Unable to copy " + message + " to " + kBackupName);
  if (!platform::write_whole_file(start_dir_file(kOwnerName), message)) {
    platform::remove_file(backup);
    run::stop_with_error_line(std::string("Unable to write ") + kOwnerName);
  }
  prepared = true;
  platform::register_exit_routine(restore_at_exit);
  std::string bytes;
  platform::read_whole_file(message, bytes);
  convert_message_text = needs_cp437_conversion(bytes);
  if (bytes.find('\x1A') == std::string::npos) {
    if (!conference_without_signature(run::values.conference_number))
      platform::append_dos_text(message, signature_line() + " \n", false);
  } else {
    platform::write_whole_file(message, signed_text(bytes, run::values.conference_number));
  }
  run::show_title();
}

void restore_after_run() {
  prepared = false;
  // Renaming the backup over the message file replaces it in one step; with
  // no backup to put back, the message file is left alone.
  std::string backup = start_dir_file(kBackupName);
  if (platform::file_exists(backup)) platform::rename_file(backup, run::values.message_file_path);
  remove_temporary_files();
}

}  // namespace posting
