#include "bbsdata/shared_file.h"

#include <cerrno>
#include <utility>

#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/pause.h"

namespace bbsdata {

bool sharing_available() { return platform::lock_kind() != platform::LockKind::none; }

platform::LockKind detect_sharing(const std::string& directory, const platform::FileIdentity& system_file) {
  const platform::LockKind kind = platform::detect_lock_kind(platform::resolve_path(directory), system_file);
  platform::set_lock_kind(kind);
  return kind;
}

std::string join_path(const std::string& directory, const std::string& name) {
  std::string out = directory;
  if (out.empty() || out.back() != '\\') out += '\\';
  return out + name;
}

void SharedStream::close() {
  file.close();
  last_error = 0;
}

namespace {

std::string& new_file_owner_model() {
  static std::string path;
  return path;
}
CreatedFileReport& created_file_report() {
  static CreatedFileReport report;
  return report;
}

// A file just created below the board: given the owner, group and mode of
// the board's files, so that the BBS's own user can go on writing it; what
// cannot be given is reported.
void give_board_owner(platform::HostFile& file, const std::string& path) {
  if (new_file_owner_model().empty()) return;
  const platform::FileOwner wanted = platform::owner_of(new_file_owner_model());
  if (!wanted.known) return;
  platform::FileOwner has = file.owner();
  if (has.same_as(wanted) || file.give_to(wanted)) return;
  CreatedFile created{path, file.owner(), wanted, errno};
  if (created_file_report()) created_file_report()(created);
}

}  // namespace

void set_new_file_owner(const std::string& model_path) { new_file_owner_model() = model_path; }
void give_new_file_to_board(platform::HostFile& file, const std::string& path) { give_board_owner(file, path); }
void set_created_file_report(CreatedFileReport report) { created_file_report() = std::move(report); }

bool open_shared(SharedStream& stream, const std::string& path, OpenMode mode) {
  stream.close();
  const bool create = mode == OpenMode::create;
  const bool read_only = mode == OpenMode::read;
  for (int attempt = 0; attempt < kShareRetryCount; ++attempt) {
    platform::OpenedFile opened =
        read_only ? platform::HostFile::open_read_only(path) : platform::HostFile::open(path, create);
    stream.file = std::move(opened.file);
    stream.last_error = opened.error_number;
    if (stream.file.is_open()) {
      if (opened.created) give_board_owner(stream.file, path);
      return true;
    }
    const platform::OpenError error = opened.error;
    if (error == platform::OpenError::not_found || error == platform::OpenError::lasting ||
        platform::interrupt_requested())
      return false;
    platform::pause_ms(kShareRetryPauseMs);
  }
  return false;
}

RegionLock::RegionLock(SharedStream& stream, std::int64_t start, std::int64_t length, LockWait wait)
    : stream_(&stream) {
  // Without sharing the host's lock kind is none, and the lock is had at
  // once without a lock taken; an empty region locks nothing (a length of 0
  // would reach to the end of the file and beyond).
  if (length == 0) {
    held_ = true;
    return;
  }
  take(start, length, wait);
}

RegionLock RegionLock::onwards(SharedStream& stream, std::int64_t start, LockWait wait) {
  RegionLock lock;
  lock.stream_ = &stream;
  lock.take(start, 0, wait);
  return lock;
}

namespace {

// The wait going on: one at a time, as the run takes one lock at a time.
struct CurrentWait {
  bool active = false;
  LockWaitEvent event;
  std::string opened_path;  // the path the file was opened by
};
CurrentWait& current_wait() {
  static CurrentWait wait;
  return wait;
}
LockWaitReport& lock_wait_report() {
  static LockWaitReport report;
  return report;
}

// Whether the wait going on is for this region.
bool waiting_for(const platform::HostFile& file, std::int64_t start, std::int64_t length) {
  const CurrentWait& wait = current_wait();
  return wait.active && wait.opened_path == file.path() && wait.event.start == start && wait.event.length == length;
}

// A pause for the region: the wait it continues, or a new one.
void pausing_for(const platform::HostFile& file, std::int64_t start, std::int64_t length, std::size_t record_size) {
  CurrentWait& wait = current_wait();
  if (!waiting_for(file, start, length)) {
    // The lock waited for before was had meanwhile.
    if (wait.active) lock_wait_ended(LockWaitEvent::Kind::went_on);
    wait.active = true;
    wait.opened_path = file.path();
    wait.event = LockWaitEvent{};
    wait.event.host_path = platform::resolve_path(file.path());
    wait.event.start = start;
    wait.event.length = length;
    wait.event.record_size = record_size;
  } else {
    ++wait.event.seconds;
  }
  wait.event.kind = LockWaitEvent::Kind::waiting;
  if (lock_wait_report()) lock_wait_report()(wait.event);
}

platform::RegionLock take_with_retries(platform::HostFile& file, std::int64_t start, std::int64_t length,
                                      platform::LockKind kind, int attempts,
                                      const std::function<void(int)>& waiting, std::size_t record_size) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    platform::RegionLock lock(file, start, length, kind);
    if (lock.held()) {
      // Had at the first try of a later round, too.
      if (!waiting && waiting_for(file, start, length)) lock_wait_ended(LockWaitEvent::Kind::went_on);
      return lock;
    }
    if (platform::interrupt_requested()) {
      if (!waiting) lock_wait_ended(LockWaitEvent::Kind::interrupted);
      break;
    }
    if (waiting) waiting(attempt);
    else pausing_for(file, start, length, record_size);
    platform::pause_ms(kShareRetryPauseMs);
  }
  // Not ended here: a record transfer waits on in another round, and a
  // caller that gives up says so.
  return {};
}

}  // namespace

void set_lock_wait_report(LockWaitReport report) { lock_wait_report() = std::move(report); }

void lock_wait_pausing(const platform::HostFile& file, std::int64_t start, std::int64_t length,
                       std::size_t record_size) {
  pausing_for(file, start, length, record_size);
}

void lock_wait_ended(LockWaitEvent::Kind how) {
  CurrentWait& wait = current_wait();
  if (!wait.active) return;
  wait.active = false;
  wait.event.kind = how;
  ++wait.event.seconds;  // the last pause counted
  if (lock_wait_report()) lock_wait_report()(wait.event);
}

void RegionLock::take(std::int64_t start, std::int64_t host_length, LockWait wait) {
  lock_ = wait == LockWait::once ? platform::RegionLock(stream_->file, start, host_length, platform::lock_kind())
                                 : take_with_retries(stream_->file, start, host_length, platform::lock_kind(),
                                                     kShareRetryCount, {}, stream_->record_size);
  held_ = lock_.held();
}

platform::RegionLock lock_with_retries(platform::HostFile& file, std::int64_t start, std::int64_t length,
                                      platform::LockKind kind, int attempts,
                                      const std::function<void(int)>& waiting) {
  return take_with_retries(file, start, length, kind, attempts, waiting, 0);
}

bool RegionLock::release() {
  held_ = false;
  if (lock_.release()) return true;
  if (stream_ != nullptr) stream_->last_error = errno;
  return false;
}

bool RegionLock::release_before(std::int64_t offset) {
  if (!held_ || lock_.release_before(offset)) return true;
  if (stream_ != nullptr) stream_->last_error = errno;
  return false;
}

std::int64_t file_length(SharedStream& stream) {
  errno = 0;
  std::int64_t length = stream.file.end_offset();
  if (length < 0) stream.last_error = errno != 0 ? errno : EIO;
  return length;
}

std::string reason_suffix(const SharedStream& stream) {
  if (stream.last_error == 0) return {};
  return " (" + platform::error_text(stream.last_error) + ")";
}

namespace {
template <typename Move>
Transferred locked_transfer(SharedStream& stream, std::int64_t lock_start, std::int64_t lock_length, Move move) {
  RegionLock lock(stream, lock_start, lock_length);
  if (!lock.held()) return {};
  errno = 0;
  Transferred done{true, move(), 0};
  done.error = errno;
  lock.release();
  return done;
}
}  // namespace

Transferred locked_read_at(SharedStream& stream, std::int64_t lock_start, std::int64_t lock_length, void* buffer,
                           std::size_t count, std::int64_t offset) {
  return locked_transfer(stream, lock_start, lock_length,
                         [&] { return stream.file.read_at(buffer, count, offset); });
}

Transferred locked_write_at(SharedStream& stream, std::int64_t lock_start, std::int64_t lock_length,
                            const void* buffer, std::size_t count, std::int64_t offset) {
  return locked_transfer(stream, lock_start, lock_length,
                         [&] { return count == 0 ? 0L : stream.file.write_at(buffer, count, offset); });
}

}  // namespace bbsdata
