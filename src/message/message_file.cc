#include "message/message_file.h"

#include "bbsdata/shared_file.h"
#include "bbsdata/texts.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "message/charset.h"
#include "run/config.h"
#include "run/entry.h"
#include "run/errors.h"
#include "run/log.h"
#include "run/run_values.h"

namespace message {

bool convert_message_text = false;

namespace {

std::string prepared;

// Held from before the message file is read to the end of the process:
// runs that share a start directory take turns, which also keeps their log
// entries apart. The lock lies on VARO.CFG, far beyond its end, where it
// touches no byte of the file and no lock file has to be left behind; only
// when VARO.CFG cannot be opened for writing does varo.lck stand in for it.
constexpr const char* kRunLockName = "varo.lck";
constexpr std::int64_t kRunLockOffset = std::int64_t{1} << 40;
platform::HostFile run_lock;
std::string run_lock_name;

std::string start_dir_file(const std::string& name) { return run::values.start_dir + "\\" + name; }
// The program's own names in the start directory, exactly as spelled.
std::string exact_start_dir_file(const std::string& name) { return run::values.start_dir + "/" + name; }

// Tries a lock as a record transfer does: 60 attempts a second apart; a
// signal asking the run to stop ends the wait.
bool lock_with_retries(platform::HostFile& file, std::int64_t start, std::int64_t length, platform::LockKind kind) {
  for (int attempt = 0; attempt < bbs::kShareRetryCount; ++attempt) {
    if (file.lock(start, length, kind) == platform::LockResult::locked) return true;
    if (platform::interrupt_requested()) return false;
    platform::pause_ms(bbs::kShareRetryPauseMs);
  }
  return false;
}

void take_run_lock() {
  platform::OpenError error;
  run_lock_name = "VARO.CFG";
  run_lock = platform::HostFile::open(start_dir_file(run_lock_name), false, &error);
  if (!run_lock.is_open()) {
    run_lock_name = kRunLockName;
    run_lock = platform::HostFile::open(start_dir_file(run_lock_name), true, &error);
  }
  if (!run_lock.is_open()) return;
  platform::LockKind kind = platform::detect_lock_kind(start_dir_file(run_lock_name));
  if (lock_with_retries(run_lock, kRunLockOffset, 1, kind)) return;
  run::stop_if_interrupted();
  run::stop_with_error_line("Another VARO run in this directory holds its turn");
}

std::string refused(const std::string& path, const std::string& why) {
  return "Unable to open: " + bbs::upper_ascii(path) + (why.empty() ? "" : " (" + why + ")");
}

std::string without_nul_bytes(std::string bytes) {
  std::erase(bytes, '\0');
  return bytes;
}

// A leftover at a temporary name goes when it is a regular file or a
// symlink (removed as the link); a directory, FIFO or device there is not
// the program's and stays.
void remove_leftover(const std::string& path, const platform::FileIdentity& message_file) {
  platform::EntryKind kind = platform::entry_kind(path);
  if (kind == platform::EntryKind::symlink ||
      (kind == platform::EntryKind::regular && !platform::identity_of(path).same_as(message_file)))
    platform::remove_entry(path);
}

}  // namespace

std::string signature_line() { return "By VARO " + run::values.version_text; }

// The signature line is added where the text ends: a DOS text file ends at
// its first Ctrl-Z, and a signature behind one would never be posted.
std::string signed_text(const std::string& bytes, int conference) {
  if (conference_without_signature(conference)) return bytes;
  return bytes.substr(0, bytes.find('\x1A')) + platform::encode_dos_text(signature_line() + " \n");
}

bool conference_without_signature(int conference) {
  for (std::int16_t listed : run::settings.no_signature_confs)
    if (listed == conference) return true;
  return false;
}

MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files) {
  MessageFileRead read;
  platform::OpenError error = platform::OpenError::none;
  int error_number = 0;
  bbs::SharedStream stream;
  stream.file = platform::HostFile::open_input(path, &error, &error_number);
  if (!stream.is_open()) {
    bool missing = error == platform::OpenError::not_found || error == platform::OpenError::path_not_found;
    read.refusal = refused(path, missing ? "" : platform::error_text(error_number));
    return read;
  }
  platform::FileKind kind = stream.file.kind();
  if (kind != platform::FileKind::regular) {
    read.refusal = refused(path, std::string(platform::kind_text(kind)) + ", not a text file");
    return read;
  }
  platform::FileIdentity identity = stream.file.identity();
  for (const OwnFile& own : own_files) {
    if (identity.same_as(own.identity)) {
      read.refusal = refused(path, "the same file as " + own.name);
      return read;
    }
  }
  std::int64_t length = stream.file.size();
  if (length < 0) length = 0;
  platform::LockKind lock_kind = platform::detect_lock_kind(path);
  if (length > 0 && !lock_with_retries(stream.file, 0, length, lock_kind)) {
    read.refusal = platform::interrupt_requested() ? "Interrupted: the run stops here"
                                                    : refused(path, "locked by another process");
    return read;
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  errno = 0;
  long got = length > 0 ? stream.file.read_at(bytes.data(), bytes.size(), 0) : 0;
  int read_error = errno;
  if (length > 0) stream.file.unlock(0, length, lock_kind);
  if (got < 0) {
    read.refusal = "Unable to read: " + bbs::upper_ascii(path) + " (" + platform::error_text(read_error) + ")";
    return read;
  }
  bytes.resize(static_cast<std::size_t>(got));
  read.bytes = without_nul_bytes(std::move(bytes));
  read.ok = true;
  return read;
}

std::vector<OwnFile> own_files_of_the_run() {
  std::vector<OwnFile> own;
  own.push_back({platform::identity_of(start_dir_file("VARO.CFG")), "VARO.CFG"});
  if (!run::settings.log_path.empty()) own.push_back({platform::identity_of(run::settings.log_path), "varo.log"});
  if (run_lock.is_open()) own.push_back({run_lock.identity(), "the run lock " + run_lock_name});
  return own;
}

bool recover_interrupted_run(const platform::FileIdentity& message_file) {
  const std::string backup = exact_start_dir_file(kBackupName);
  const std::string owner_file = exact_start_dir_file(kOwnerName);
  bool have_backup = platform::entry_kind(backup) == platform::EntryKind::regular;
  bool have_owner_file = platform::entry_kind(owner_file) == platform::EntryKind::regular;
  // A message file that bears one of these names is the user's, not a
  // leftover: then nothing here is touched.
  if ((have_backup && platform::identity_of(backup).same_as(message_file)) ||
      (have_owner_file && platform::identity_of(owner_file).same_as(message_file)))
    return false;
  std::string owner;
  if (have_owner_file) platform::read_whole_file(owner_file, owner);
  bool restored = false;
  if (have_backup && !owner.empty()) {
    // The owner record holds the host path the older build resolved: the
    // text goes back to exactly that name, never to a case variant.
    if (!platform::rename_entry(backup, owner)) {
      std::string notice = "Unable to put back " + owner + " from " + kBackupName + ": left as it is";
      run::place_error(2, 14, notice + "\n");
      if (run::settings.log_enabled) run::append_to_log(notice + "\n");
      return false;
    }
    restored = true;
  } else {
    // No owner: the backup was still being written and the message file
    // was not touched.
    remove_leftover(backup, message_file);
  }
  for (const char* name : {kHeldName, kExpandedName, kOwnerName})
    remove_leftover(exact_start_dir_file(name), message_file);
  if (restored) {
    std::string notice = "Restored " + owner + " left changed by an interrupted run";
    run::place_error(2, 14, notice + "\n");
    if (run::settings.log_enabled) run::append_to_log(notice + "\n");
  }
  return restored;
}

void prepare_message_file() {
  take_run_lock();
  std::string& message = run::values.message_file_path;
  // A text put back may bring back the name as the command line spells it,
  // which then wins over the case variant found before.
  if (recover_interrupted_run(platform::identity_of(message)) && !run::values.message_file_arg.empty())
    message = run::message_path_for(run::values.message_file_arg);
  MessageFileRead read = read_message_file(message, own_files_of_the_run());
  if (!read.ok) run::stop_with_error_line(read.refusal);
  convert_message_text = needs_cp437_conversion(read.bytes);
  prepared = signed_text(read.bytes, run::values.conference_number);
  run::show_title();
}

const std::string& prepared_text() { return prepared; }

}  // namespace message
