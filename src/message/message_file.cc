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
#include "message/leftovers.h"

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
  run.run_turn = bbsdata::lock_with_retries(run.run_lock, kRunLockOffset, 1, kind, kTurnWaitSeconds + 1, [&](int waited) {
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
  return "Unable to open: " + bbsdata::upper_ascii(path) + (why.empty() ? "" : " (" + why + ")");
}

std::string without_nul_bytes(std::string bytes) {
  std::erase(bytes, '\0');
  return bytes;
}

}  // namespace

void drop_byte_order_mark(std::string& bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
}

bool is_standard_input(const std::string& file) { return file == kStandardInput; }

std::string message_path_for(const RunValues& values, const std::string& file) {
  if (is_standard_input(file)) return file;
  // Resolved once, so that the run keeps the file's own name (NEWS.TXT
  // stays NEWS.TXT when the command line says news.txt).
  return platform::resolve_path(platform::is_absolute_path(file) ? file : values.start_dir + "\\" + file);
}

std::string signature_line(const RunValues& values) { return "By VARO " + values.version_text; }
constexpr std::size_t kSignatureRoom = 64;

// The signature line is added where the text ends: a DOS text file ends at
// its first Ctrl-Z, and a signature behind one would never be posted.
std::string signed_text(const RunContext& run, std::string bytes, int conference) {
  if (conference_without_signature(run.settings, conference)) return bytes;
  // In place: the letter may be large, and is held once.
  bytes.resize(std::min(bytes.size(), bytes.find('\x1A')));
  // A letter signed already (by an interrupted run of the DOS program, or
  // by hand) is posted with its one signature line.
  const std::string line = signature_line(run.values) + " ";
  if (bytes.ends_with(line + "\r\n") || bytes.ends_with(line + "\n")) return bytes;
  bytes += platform::encode_dos_text(line + "\n");
  return bytes;
}

bool conference_without_signature(const Settings& settings, int conference) {
  for (std::int16_t listed : settings.no_signature_confs)
    if (listed == conference) return true;
  return false;
}

namespace {

constexpr const char* kStandardInputName = "standard input";

// The bytes as every letter is taken: without a byte-order mark at their
// start and without NUL bytes.
void take_letter_bytes(MessageFileRead& read, std::string bytes) {
  drop_byte_order_mark(bytes);
  read.bytes = without_nul_bytes(std::move(bytes));
  read.ok = true;
}

MessageFileRead read_standard_input_letter(const std::vector<OwnFile>& own_files) {
  MessageFileRead read;
  platform::StandardInput in = platform::read_standard_input();
  auto refuse = [&](const std::string& why) {
    read.reason = why;
    read.refusal = std::string("Unable to read: ") + kStandardInputName + " (" + why + ")";
    return read;
  };
  if (in.terminal) return refuse("a terminal: pipe or redirect the letter into the run");
  if (in.interrupted) {
    read.reason = "interrupted";
    read.refusal = "Interrupted: the run stops here";
    return read;
  }
  if (in.error != 0) return refuse(platform::error_text(in.error));
  for (const OwnFile& own : own_files)
    if (in.kind == platform::FileKind::regular && in.identity.same_as(own.identity))
      return refuse("the same file as " + own.name);
  take_letter_bytes(read, std::move(in.bytes));
  return read;
}

}  // namespace

MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files) {
  if (is_standard_input(path)) return read_standard_input_letter(own_files);
  MessageFileRead read;
  platform::OpenedFile opened = platform::HostFile::open_input(path);
  if (!opened.ok()) {
    bool missing =
        opened.error == platform::OpenError::not_found || opened.error == platform::OpenError::path_not_found;
    read.reason = missing ? "no such file" : platform::error_text(opened.error_number);
    read.refusal = refused(path, missing ? "" : read.reason);
    return read;
  }
  bbsdata::SharedStream stream;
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
    read.refusal = "Unable to read: " + bbsdata::upper_ascii(path) + " (" + read.reason + ")";
    return read;
  }
  platform::LockKind lock_kind = platform::detect_lock_kind(stream.file);
  platform::RegionLock lock;
  if (length > 0) {
    lock = bbsdata::lock_with_retries(stream.file, 0, length, lock_kind);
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
    read.refusal = "Unable to read: " + bbsdata::upper_ascii(path) + " (" + read.reason + ")";
    return read;
  }
  bytes.resize(static_cast<std::size_t>(got));
  take_letter_bytes(read, std::move(bytes));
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
  // The mailing's journal (run/journal.h).
  const std::string journal = run.values.start_dir + "/varo.jnl";
  if (platform::entry_kind(journal) != platform::EntryKind::missing)
    own.push_back({platform::identity_of(journal), "varo.jnl"});
  return own;
}

Outcome prepare_message_file(RunContext& run) {
  const std::string& message = run.values.message_file_path;
  const bool piped = is_standard_input(message);
  MessageFileRead read;
  if (piped) read = read_message_file(message, own_files_of_the_run(run));
  if (read.ok || !piped) {
    if (Outcome turn = take_run_lock(run); turn.stops()) return turn;
  }
  if (!piped) {
    // The leftovers of an interrupted run lie beside a letter file.
    if (Outcome settled = settle_leftovers(run); settled.stops()) return settled;
    read = read_message_file(message, own_files_of_the_run(run));
  }
  if (!read.ok) {
    Outcome refused_letter = Outcome::stop(Outcome::Kind::error_line, read.refusal);
    refused_letter.diagnostic = "cannot read the letter " +
                                (piped ? std::string("from standard input") : platform::resolve_path(message)) +
                                ": " + read.reason;
    return refused_letter;
  }
  run.convert_message_text = needs_cp437_conversion(read.bytes);
  run.prepared_text = signed_text(run, std::move(read.bytes), run.values.conference_number);
  run.out.show_title();
  return Outcome::go_on();
}

}  // namespace message
