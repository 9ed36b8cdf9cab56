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

std::string start_dir_file(const RunValues& values, const std::string& name) {
  return values.start_dir + "\\" + name;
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

std::string message_path_for(const RunValues& values, const std::string& file, platform::FileIdentity& identity) {
  if (is_standard_input(file)) {
    identity = platform::identity_of(file);
    return file;
  }
  std::string resolved;
  identity = platform::resolve_with_identity(platform::is_absolute_path(file) ? file : values.start_dir + "\\" + file,
                                             resolved);
  return resolved;
}

std::string signature_line(const RunValues& values) { return "By VARO " + values.version_text; }
constexpr std::size_t kSignatureRoom = 64;

// The signature line is added where the text ends: a DOS text file ends at
// its first Ctrl-Z, and a signature behind one would never be posted.
std::string signed_text(const RunSetup& setup, std::string bytes, int conference) {
  if (conference_without_signature(setup.settings, conference)) return bytes;
  // In place: the letter may be large, and is held once.
  bytes.resize(std::min(bytes.size(), bytes.find('\x1A')));
  // A letter signed already (by an interrupted run of the DOS program, or
  // by hand) is posted with its one signature line.
  const std::string line = signature_line(setup.values) + " ";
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
  platform::StandardInput in = platform::read_standard_input(kLetterMaxBytes);
  read.standard_input = true;
  read.path = kStandardInputName;
  auto refuse = [&](const std::string& why) {
    read.reason = why;
    read.refused = MessageFileRead::Refused::cannot_read;
    return read;
  };
  if (in.terminal) return refuse("a terminal: pipe or redirect the letter into the run");
  if (in.closed) return refuse("closed: pipe or redirect the letter into the run");
  if (in.interrupted) {
    read.reason = "interrupted";
    read.refused = MessageFileRead::Refused::interrupted;
    return read;
  }
  if (in.error != 0) return refuse(platform::error_text(in.error));
  if (in.too_large) return refuse("more than " + std::to_string(kLetterMaxBytes) + " bytes, larger than a letter may be");
  for (const OwnFile& own : own_files)
    if (in.kind == platform::FileKind::regular && in.identity.same_as(own.identity))
      return refuse("the same file as " + own.name);
  take_letter_bytes(read, std::move(in.bytes));
  return read;
}

}  // namespace

std::string too_large_text(std::int64_t size) {
  return std::to_string(size) + " bytes, larger than the " + std::to_string(kLetterMaxBytes) +
         " a letter may have";
}

MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files) {
  if (is_standard_input(path)) return read_standard_input_letter(own_files);
  MessageFileRead read;
  read.path = path;
  auto refuse = [&](MessageFileRead::Refused why, std::string reason) {
    read.refused = why;
    read.reason = std::move(reason);
    return read;
  };
  platform::OpenedFile opened = platform::HostFile::open_input(path);
  if (!opened.ok()) {
    bool missing =
        opened.error == platform::OpenError::not_found || opened.error == platform::OpenError::path_not_found;
    read.reason_shown = !missing;
    return refuse(MessageFileRead::Refused::cannot_open,
                  missing ? "no such file" : platform::error_text(opened.error_number));
  }
  bbsdata::SharedStream stream;
  stream.file = std::move(opened.file);
  errno = 0;
  const platform::HostFile::Facts facts = stream.file.facts();
  if (facts.known && facts.kind != platform::FileKind::regular) {
    return refuse(MessageFileRead::Refused::cannot_open,
                  std::string(platform::kind_text(facts.kind)) + ", not a text file");
  }
  for (const OwnFile& own : own_files) {
    if (facts.identity.same_as(own.identity))
      return refuse(MessageFileRead::Refused::cannot_open, "the same file as " + own.name);
  }
  std::int64_t length = facts.size;
  if (length < 0) {
    // A length that cannot be had is no empty letter.
    return refuse(MessageFileRead::Refused::cannot_read, platform::error_text(errno != 0 ? errno : EIO));
  }
  if (length > kLetterMaxBytes) return refuse(MessageFileRead::Refused::cannot_read, too_large_text(length));
  platform::LockKind lock_kind = platform::detect_lock_kind(stream.file);
  platform::RegionLock lock;
  if (length > 0) {
    lock = bbsdata::lock_with_retries(stream.file, 0, length, lock_kind);
    if (!lock.held()) {
      return refuse(platform::interrupt_requested() ? MessageFileRead::Refused::interrupted
                                                    : MessageFileRead::Refused::cannot_open,
                    "another process holds a lock on it");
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
  // Closed with the lock held: the close gives it up.
  stream.close();
  if (got < 0) {
    return refuse(MessageFileRead::Refused::cannot_read, platform::error_text(read_error));
  }
  bytes.resize(static_cast<std::size_t>(got));
  take_letter_bytes(read, std::move(bytes));
  return read;
}

std::vector<OwnFile> own_files_of_the_run(const RunSetup& setup, const platform::HostFile& lock_file,
                                          const std::string& lock_name) {
  std::vector<OwnFile> own;
  const platform::FileIdentity lock = lock_file.is_open() ? lock_file.identity() : platform::FileIdentity{};
  // The run's lock is VARO.CFG itself where VARO.CFG could be opened.
  own.push_back({lock_name == "VARO.CFG" && lock.known ? lock
                                                       : platform::identity_of(start_dir_file(setup.values, "VARO.CFG")),
                 "VARO.CFG"});
  if (!setup.settings.log_path.empty()) own.push_back({platform::identity_of(setup.settings.log_path), "varo.log"});
  if (lock_file.is_open()) own.push_back({lock, "the run lock " + lock_name});
  // The journal's exact name only (it is made by that name): one look
  // when it is not there.
  const std::string journal = setup.values.start_dir + "/" + kJournalName;
  if (platform::entry_kind(journal) != platform::EntryKind::missing)
    own.push_back({platform::identity_of(journal), kJournalName});
  return own;
}

}  // namespace message
