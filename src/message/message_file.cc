#include "message/message_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "bbsdata/shared_file.h"
#include "bbsdata/texts.h"
#include "platform/console.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "message/charset.h"

namespace message {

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

std::string start_dir_file(const RunValues& values, const std::string& name) {
  return values.start_dir + "\\" + name;
}
// The program's own names in the start directory, exactly as spelled.
std::string exact_start_dir_file(const RunValues& values, const std::string& name) {
  return values.start_dir + "/" + name;
}

Outcome take_run_lock(RunContext& run) {
  run.run_lock_name = "VARO.CFG";
  run.run_lock = platform::HostFile::open(start_dir_file(run.values, run.run_lock_name), false).file;
  if (!run.run_lock.is_open()) {
    run.run_lock_name = kRunLockName;
    run.run_lock = platform::HostFile::open(start_dir_file(run.values, run.run_lock_name), true).file;
  }
  if (!run.run_lock.is_open()) return Outcome::go_on();
  platform::LockKind kind = platform::detect_lock_kind(run.run_lock);
  // Another run from this directory may be posting (an upload batch beside
  // a long mailing): this one waits its turn, which that run gives up when
  // it ends or dies, and says so. A second a try, sleeping in between.
  run.run_turn = bbs::lock_with_retries(run.run_lock, kRunLockOffset, 1, kind, kTurnWaitSeconds + 1, [&](int waited) {
    if (waited % kTurnNoticeSeconds == 0 &&
        (waited % kTurnPlainNoticeSeconds == 0 || platform::console_is_terminal()))
      run.out.notice("another VARO run in this directory is posting: this run waits its turn (" +
                     std::to_string(waited) + " s)");
  });
  if (run.run_turn.held()) return Outcome::go_on();
  if (platform::interrupt_requested()) return Outcome::stop(Outcome::Kind::interrupted);
  return Outcome::stop(Outcome::Kind::error_line, "Another VARO run in this directory holds its turn");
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

std::string message_path_for(const RunValues& values, const std::string& file) {
  bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) || (file.size() > 1 && file[1] == ':');
  // Resolved once, so that the run keeps the file's own name (NEWS.TXT
  // stays NEWS.TXT when the command line says news.txt).
  return platform::resolve_path(absolute ? file : values.start_dir + "\\" + file);
}

std::string signature_line(const RunValues& values) { return "By VARO " + values.version_text; }
constexpr std::size_t kSignatureRoom = 64;

// The signature line is added where the text ends: a DOS text file ends at
// its first Ctrl-Z, and a signature behind one would never be posted.
std::string signed_text(const RunContext& run, std::string bytes, int conference) {
  if (conference_without_signature(run.settings, conference)) return bytes;
  // In place: the letter may be large, and is held once.
  bytes.resize(std::min(bytes.size(), bytes.find('\x1A')));
  bytes += platform::encode_dos_text(signature_line(run.values) + " \n");
  return bytes;
}

bool conference_without_signature(const Settings& settings, int conference) {
  for (std::int16_t listed : settings.no_signature_confs)
    if (listed == conference) return true;
  return false;
}

MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files) {
  MessageFileRead read;
  platform::OpenedFile opened = platform::HostFile::open_input(path);
  if (!opened.ok()) {
    bool missing =
        opened.error == platform::OpenError::not_found || opened.error == platform::OpenError::path_not_found;
    read.reason = missing ? "no such file" : platform::error_text(opened.error_number);
    read.refusal = refused(path, missing ? "" : read.reason);
    return read;
  }
  bbs::SharedStream stream;
  stream.file = std::move(opened.file);
  errno = 0;
  const platform::HostFile::Facts facts = stream.file.facts();
  if (facts.known && facts.kind != platform::FileKind::regular) {
    read.reason = std::string(platform::kind_text(facts.kind)) + ", not a text file";
    read.refusal = refused(path, read.reason);
    return read;
  }
  for (const OwnFile& own : own_files) {
    if (facts.identity.same_as(own.identity)) {
      read.reason = "the same file as " + own.name;
      read.refusal = refused(path, read.reason);
      return read;
    }
  }
  std::int64_t length = facts.size;
  if (length < 0) {
    // A length that cannot be had is no empty letter.
    read.reason = platform::error_text(errno != 0 ? errno : EIO);
    read.refusal = "Unable to read: " + bbs::upper_ascii(path) + " (" + read.reason + ")";
    return read;
  }
  platform::LockKind lock_kind = platform::detect_lock_kind(stream.file);
  platform::RangeLock lock;
  if (length > 0) {
    lock = bbs::lock_with_retries(stream.file, 0, length, lock_kind);
    if (!lock.held()) {
      read.reason = "locked by another process";
      read.refusal = platform::interrupt_requested() ? "Interrupted: the run stops here" : refused(path, read.reason);
      return read;
    }
  }
  // With room for the signature line, so that signing never moves a large
  // letter to a buffer of its own.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(length) + kSignatureRoom);
  bytes.resize(static_cast<std::size_t>(length));
  errno = 0;
  long got = length > 0 ? stream.file.read_at(bytes.data(), bytes.size(), 0) : 0;
  int read_error = errno;
  lock.release();
  if (got < 0) {
    read.reason = platform::error_text(read_error);
    read.refusal = "Unable to read: " + bbs::upper_ascii(path) + " (" + read.reason + ")";
    return read;
  }
  bytes.resize(static_cast<std::size_t>(got));
  read.bytes = without_nul_bytes(std::move(bytes));
  read.ok = true;
  return read;
}

std::vector<OwnFile> own_files_of_the_run(const RunContext& run) {
  std::vector<OwnFile> own;
  const platform::FileIdentity lock = run.run_lock.is_open() ? run.run_lock.identity() : platform::FileIdentity{};
  // The run's lock is VARO.CFG itself where VARO.CFG could be opened.
  own.push_back({run.run_lock_name == "VARO.CFG" && lock.known ? lock
                                                              : platform::identity_of(start_dir_file(run.values, "VARO.CFG")),
                 "VARO.CFG"});
  if (!run.settings.log_path.empty()) own.push_back({platform::identity_of(run.settings.log_path), "varo.log"});
  if (run.run_lock.is_open()) own.push_back({lock, "the run lock " + run.run_lock_name});
  return own;
}

bool recover_interrupted_run(RunContext& run, const std::string& message_path) {
  const std::string backup = exact_start_dir_file(run.values, kBackupName);
  const std::string owner_file = exact_start_dir_file(run.values, kOwnerName);
  const platform::EntryKind backup_kind = platform::entry_kind(backup);
  const platform::EntryKind owner_kind = platform::entry_kind(owner_file);
  bool nothing_left = backup_kind == platform::EntryKind::missing && owner_kind == platform::EntryKind::missing;
  for (const char* name : {kHeldName, kExpandedName})
    nothing_left = nothing_left &&
                   platform::entry_kind(exact_start_dir_file(run.values, name)) == platform::EntryKind::missing;
  if (nothing_left) return false;  // the usual case: no older build was killed here
  const platform::FileIdentity message_file = platform::identity_of(message_path);
  bool have_backup = backup_kind == platform::EntryKind::regular;
  bool have_owner_file = owner_kind == platform::EntryKind::regular;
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
      run.out.place_error(2, 14, notice + "\n");
      run.out.log(notice + "\n");
      return false;
    }
    restored = true;
  } else {
    // No owner: the backup was still being written and the message file
    // was not touched.
    remove_leftover(backup, message_file);
  }
  for (const char* name : {kHeldName, kExpandedName, kOwnerName})
    remove_leftover(exact_start_dir_file(run.values, name), message_file);
  if (restored) {
    std::string notice = "Restored " + owner + " left changed by an interrupted run";
    run.out.place_error(2, 14, notice + "\n");
    run.out.log(notice + "\n");
  }
  return restored;
}

Outcome prepare_message_file(RunContext& run) {
  if (Outcome turn = take_run_lock(run); turn.stops()) return turn;
  std::string& message = run.values.message_file_path;
  // A text put back may bring back the name as the command line spells it,
  // which then wins over the case variant found before.
  if (recover_interrupted_run(run, message) && !run.values.message_file_arg.empty())
    message = message_path_for(run.values, run.values.message_file_arg);
  MessageFileRead read = read_message_file(message, own_files_of_the_run(run));
  if (!read.ok) {
    Outcome refused_letter = Outcome::stop(Outcome::Kind::error_line, read.refusal);
    refused_letter.diagnostic = "cannot read the letter " + platform::resolve_path(message) + ": " + read.reason;
    return refused_letter;
  }
  run.convert_message_text = needs_cp437_conversion(read.bytes);
  run.prepared_text = signed_text(run, std::move(read.bytes), run.values.conference_number);
  run.out.show_title();
  return Outcome::go_on();
}

}  // namespace message
