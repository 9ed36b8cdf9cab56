/*
 * Moves single records between a file and the object's buffer, carrying on through locks held
 * elsewhere and through one failed transfer. Calls that need the file go through open_if_due
 * first, so a name given earlier is opened at its first use. read_record and write_record then
 * loop over transfer, which makes one attempt under a lock, and call reopen between attempts.
 * held_record_ and held_lock_ belong together: transfer looks at the hold to leave out its own
 * lock, and reopen takes it again after the close has dropped it.
 */
#include "bbsdata/record_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "bbsdata/texts.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

namespace bbsdata {

FileStatus RecordFile::open(const std::string& full_path) {
  if (is_open) close();
  // Cleared before the attempt, so a deferred open is tried once: if it fails, later calls find
  // the object simply not open.
  open_due_ = false;
  path = upper_ascii(full_path);
  stream.record_size = record.size();
  // Cut to fit, the path would name another file.
  if (path.size() > kRecordPathCapacity) return FileStatus::failure(FileFault::cannot_open, path, ENAMETOOLONG);
  if (read_only) {
    open_shared(stream, path, OpenMode::read);
  } else if (!open_shared(stream, path, OpenMode::read_write) && !platform::file_exists(path)) {
    // Creation is tried only when nothing stands at the path. A file that exists but cannot be
    // opened keeps the error of the first attempt, which is the one reported below.
    open_shared(stream, path, OpenMode::create);
  }
  if (!stream.is_open()) return FileStatus::failure(FileFault::cannot_open, path, stream.last_error);
  is_open = true;
  return FileStatus::success();
}

void RecordFile::open_when_needed(const std::string& full_path) {
  if (is_open) close();
  path = upper_ascii(full_path);
  open_due_ = true;
}

FileStatus RecordFile::open_if_due() {
  if (is_open || !open_due_) return FileStatus::success();
  return open(path);
}

bool RecordFile::open_if_there(const std::string& full_path) {
  if (is_open) close();
  const std::string upper = upper_ascii(full_path);
  if (upper.size() > kRecordPathCapacity) return false;
  // One try: a failure is not waited out here, but by the open that tells it.
  platform::OpenedFile opened =
      read_only ? platform::HostFile::open_read_only(upper) : platform::HostFile::open(upper, false);
  if (!opened.ok()) return false;
  // Also resets last_error, so no reason from an earlier use of the stream stays behind.
  stream.close();
  stream.file = std::move(opened.file);
  path = upper;
  stream.record_size = record.size();
  is_open = true;
  return true;
}

FileStatus RecordFile::reopen(FileFault lost_fault) {
  // Both values are saved first, because open closes the file, which zeroes held_record_ and
  // last_error. A lost hold is then reported with the error that led to the reopen.
  std::int32_t held = held_record_;
  int error = stream.last_error;
  if (FileStatus opened = open(path); !opened.ok()) return opened;
  if (held != 0 && !try_hold_record(held)) return FileStatus::failure(lost_fault, path, error);
  return FileStatus::success();
}

void RecordFile::close() {
  // Done before the early return, so that closing a file not yet opened also cancels its deferred
  // open.
  open_due_ = false;
  if (!is_open) return;
  // A held record is given up by the close itself: no unlock of its own.
  stream.close();
  held_lock_ = RegionLock();
  is_open = false;
  held_record_ = 0;
}

FileStatus RecordFile::hold_record(std::int32_t n) {
  release_record();
  if (FileStatus opened = open_if_due(); !opened.ok()) return opened;
  if (!is_open || n < 1) return FileStatus::success();
  // Widened before multiplying, as offsets can pass 32 bits: record 3000000 of 1024 bytes starts
  // at 3071998976.
  auto start = static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(record.size());
  for (;;) {
    held_lock_ = RegionLock(stream, start, static_cast<std::int64_t>(record.size()));
    if (held_lock_.held()) break;
    if (platform::interrupt_requested()) return interrupted();
    // Nothing is held yet: a plain reopen.
    if (FileStatus opened = open(path); !opened.ok()) return opened;
  }
  // Set only once the lock is had, so the reopens in the loop above find no hold to restore.
  held_record_ = n;
  return FileStatus::success();
}

bool RecordFile::try_hold_record(std::int32_t n) {
  release_record();
  if (!open_if_due().ok()) return true;
  if (!is_open || n < 1) return true;
  auto start = static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(record.size());
  held_lock_ = RegionLock(stream, start, static_cast<std::int64_t>(record.size()), LockWait::once);
  if (!held_lock_.held()) return false;
  held_record_ = n;
  return true;
}

void RecordFile::release_record() {
  if (held_record_ == 0) return;
  held_lock_ = RegionLock();
  held_record_ = 0;
}

FileResult<std::int32_t> RecordFile::record_count() {
  if (FileStatus opened = open_if_due(); !opened.ok()) return {opened};
  if (!is_open) return {};
  std::int64_t length = file_length(stream);
  if (length < 0) return {FileStatus::failure(FileFault::cannot_read, path, stream.last_error)};
  // The division drops a partial record at the end: 2500 bytes of 1024-byte records count as 2.
  // Larger counts are capped at INT32_MAX before the cast.
  return {FileStatus::success(),
          static_cast<std::int32_t>(std::min<std::int64_t>(length / static_cast<std::int64_t>(record.size()), INT32_MAX))};
}

RecordFile::Transfer RecordFile::transfer(std::int32_t n, bool write) {
  // A held record is already locked; its transfers must not unlock it.
  std::int64_t start = static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(record.size());
  // A lock length of 0 makes the transfer take no lock and count as locked, which is what a held
  // record needs.
  std::int64_t size = is_held(start) ? 0 : static_cast<std::int64_t>(record.size());
  if (write) {
    Transferred put = locked_write_at(stream, start, size, record.data(), record.size(), start);
    if (!put.locked) return Transfer::locked_out;
    if (put.count == static_cast<long>(record.size())) return Transfer::done;
    // A short write can come without an error number; it is then reported as a full disk, so a
    // failed write has a reason.
    stream.last_error = put.error != 0 ? put.error : ENOSPC;
    return Transfer::failed;
  }
  // Reading into a second buffer keeps the current record intact when the read fails or comes up
  // short.
  scratch_.resize(record.size());
  Transferred got = locked_read_at(stream, start, size, scratch_.data(), scratch_.size(), start);
  if (!got.locked) return Transfer::locked_out;
  if (got.count < 0) {
    stream.last_error = got.error;
    return Transfer::failed;
  }
  // Fewer bytes than a record means the end of the file was reached, which is no error and causes
  // no reopen.
  if (got.count != static_cast<long>(record.size())) return Transfer::absent;
  record.swap(scratch_);  // the record read becomes the buffer; no copy
  return Transfer::done;
}

RecordFile::RunRead RecordFile::read_run(std::int64_t first, std::int64_t count, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // Unlike read_record, this makes one attempt and does not reopen after a failure; the caller
  // decides what follows.
  if (!open_if_due().ok()) return RunRead::failed;
  if (!is_open || first < 0 || count <= 0) return RunRead::read;
  const auto size = static_cast<std::int64_t>(record.size());
  const std::int64_t start = first * size, length = count * size;
  bytes.resize(static_cast<std::size_t>(length));
  Transferred got = locked_read_at(stream, start, length, bytes.data(), bytes.size(), start);
  if (!got.locked || got.count < 0) bytes.clear();
  if (!got.locked) return RunRead::locked;
  if (got.count < 0) {
    stream.last_error = got.error;
    return RunRead::failed;
  }
  // Trims a partial record at the end: with 13-byte records, 30 bytes read are cut to 26.
  bytes.resize(static_cast<std::size_t>(got.count / size * size));
  return RunRead::read;
}

RecordRead RecordFile::read_record(std::int32_t n) {
  if (FileStatus opened = open_if_due(); !opened.ok()) return {opened};
  if (!is_open || n < 1) return {};
  // Counts failed transfers only. Rounds lost to a lock do not use up the one retry, and they go
  // on until the lock is had, a reopen fails or an interrupt is requested.
  bool reopened_after_error = false;
  for (;;) {
    switch (transfer(n, false)) {
      case Transfer::done: return {FileStatus::success(), true};
      case Transfer::absent: return {};
      case Transfer::locked_out:  // another round after a reopen
        if (platform::interrupt_requested()) return {interrupted()};
        break;
      case Transfer::failed:
        if (reopened_after_error) return {FileStatus::failure(FileFault::cannot_read, path, stream.last_error)};
        reopened_after_error = true;
        break;
    }
    if (FileStatus reopened = reopen(FileFault::cannot_read); !reopened.ok()) return {reopened};
  }
}

FileStatus RecordFile::write_record(std::int32_t n) {
  // Comes before the deferred open, so a write on a read-only object does not even open the file.
  if (read_only) return FileStatus::success();
  if (FileStatus opened = open_if_due(); !opened.ok()) return opened;
  if (!is_open || n < 1) return FileStatus::failure(FileFault::cannot_write, path);
  bool reopened_after_error = false;
  for (;;) {
    switch (transfer(n, true)) {
      case Transfer::done: return FileStatus::success();
      // transfer gives absent for reads only; the case is here to complete the switch and is
      // handled as a failure.
      case Transfer::absent:
      case Transfer::failed: {
        if (reopened_after_error) return FileStatus::failure(FileFault::cannot_write, path, stream.last_error);
        reopened_after_error = true;
        break;
      }
      case Transfer::locked_out:
        if (platform::interrupt_requested()) return interrupted();
        break;
    }
    int error = stream.last_error;
    if (FileStatus reopened = reopen(FileFault::cannot_write); !reopened.ok()) return reopened;
    // The reopen resets last_error. The earlier reason is put back so that a later reopen which
    // loses a hold can still report it.
    if (stream.last_error == 0) stream.last_error = error;
  }
}

}  // namespace bbsdata
