// Unbuffered files with positioned transfers and byte-range locks. This is
// the only place that opens, reads, writes and locks BBS files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// lasting: an error that waiting cannot cure (no permission, a directory, a
// read-only or full file system); other: anything else, worth another try.
enum class OpenError { none, not_found, path_not_found, lasting, other };
// What a name stands for once opened.
enum class FileKind { regular, directory, fifo, socket, character_device, block_device, other };
// Device and inode: two names of one file have the same identity.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool known = false;
  bool same_as(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};
enum class LockResult { locked, conflict, failed };
// Which fcntl lock the host gives on the board's file system.
enum class LockKind { none, ofd, classic };

struct OpenedFile;

class HostFile {
 public:
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  ~HostFile();

  // Opens for reading and writing (the path is resolved first). With create,
  // a missing file is created empty (never truncated).
  static OpenedFile open(const std::string& path, bool create);
  // Opens read-only; locks on such a file are shared read locks.
  static OpenedFile open_read_only(const std::string& path);
  // Opens a file of the user's for reading only without ever blocking: a
  // FIFO or a device opens at once, so that facts() can refuse it. A symlink
  // is followed as any reader follows it.
  static OpenedFile open_input(const std::string& path);
  // Opens the entry at exactly this host path (no case variant, never
  // through a symlink, never blocking on a FIFO or a device): for the
  // program's own names, which must not lead anywhere else. Read-only
  // unless for_writing.
  static OpenedFile open_entry(const std::string& host_path, bool for_writing);

  bool is_open() const { return fd_ >= 0; }
  // Number of bytes transferred, or -1 on error. Loops over short transfers
  // and EINTR; a short count means end of file (read) or an error (write).
  long read_at(void* buffer, std::size_t count, std::int64_t offset);
  long write_at(const void* buffer, std::size_t count, std::int64_t offset);
  // File length through fstat; -1 on error.
  std::int64_t size() const;
  // The offset of the file's end (its length, for a regular file) through
  // lseek, which costs less than fstat; -1 on error. Transfers are
  // positioned: the file offset it moves is never used.
  std::int64_t end_offset();
  FileIdentity identity() const;
  // Kind, identity and length from one fstat; known is false (errno set)
  // when the host could not tell.
  struct Facts {
    bool known = false;
    FileKind kind = FileKind::other;
    FileIdentity identity;
    std::int64_t size = -1;
  };
  Facts facts() const;
  // Cuts the file to the length; false (errno set) when the host refuses.
  bool truncate(std::int64_t length);
  // Exclusive (shared on a read-only file), non-blocking lock of
  // [start, start + length) with the lock kind
  // set by set_lock_kind. A conflict with another process is reported at once.
  // Taken and given up through RangeLock, which gives them up itself.
  LockResult lock(std::int64_t start, std::int64_t length);
  // The same with a lock kind of its own, for locks outside the board.
  LockResult lock(std::int64_t start, std::int64_t length, LockKind kind);
  // False (errno set) when the host refused to give the lock up.
  bool unlock(std::int64_t start, std::int64_t length, LockKind kind);
  void close();
  // The path it was opened by, for messages.
  const std::string& path() const { return path_; }

 private:
  friend LockKind detect_lock_kind(const HostFile& file);
  static OpenedFile open_with(const std::string& path, int flags, bool read_only);
  int fd_ = -1;
  bool read_only_ = false;
  std::string path_;
};

// An open's result: the file, open unless the open failed, and then why: the
// error tells a missing file apart from a missing directory and every other
// cause, and error_number is the host's errno.
struct OpenedFile {
  HostFile file;
  OpenError error = OpenError::none;
  int error_number = 0;

  bool ok() const { return file.is_open(); }
};

// Where a lock that the host refused to give up is reported: one line that
// says which bytes of which file, and why. The run sets its log; nothing is
// reported while none is set.
using LockReleaseReport = std::function<void(const std::string& line)>;
void set_lock_release_report(LockReleaseReport report);

// A lock of [start, start + length) of an open file, tried once and given
// up when the object goes (or by release; a refusal is reported). Move-only.
// With the lock kind none nothing is locked and the lock counts as had.
class RangeLock {
 public:
  RangeLock() = default;
  RangeLock(HostFile& file, std::int64_t start, std::int64_t length, LockKind kind);
  RangeLock(RangeLock&& other) noexcept;
  RangeLock& operator=(RangeLock&& other) noexcept;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  ~RangeLock() { release(); }

  LockResult result() const { return result_; }
  bool held() const { return result_ == LockResult::locked; }
  // Gives the lock up now; false (errno set) when the host refused, and the
  // lock is then not tried again.
  bool release();

 private:
  HostFile* file_ = nullptr;  // set while a host lock is to be given up
  std::int64_t start_ = 0, length_ = 0;
  LockKind kind_ = LockKind::none;
  LockResult result_ = LockResult::failed;
};

// Finds out whether byte-range locks work on the file system of the given
// existing file or directory: OFD locks first, classic fcntl locks where OFD
// locks are missing, none when neither works.
LockKind detect_lock_kind(const std::string& path);
// The same for a file already open (no second open).
LockKind detect_lock_kind(const HostFile& file);
void set_lock_kind(LockKind kind);
LockKind lock_kind();
// What a run sets up on the host as it goes (the board's lock kind, the
// drive map, the directories resolved so far) back to how a process
// starts, so that every run of a process begins afresh.
void forget_run_host_state();

// The identity of the file a path names (resolved first, symlinks followed);
// unknown when it does not exist.
FileIdentity identity_of(const std::string& path);
// "a directory", "a FIFO", ... for messages.
const char* kind_text(FileKind kind);
// The host's text for an errno value ("No space left on device").
std::string error_text(int error_number);

// Whole-file helpers for the program's own files in the start directory.
bool read_whole_file(const std::string& path, std::string& bytes);
// Creates or empties the file and writes the bytes; false on any failure
// (the file is removed again when the write failed).
bool write_whole_file(const std::string& path, const std::string& bytes);

// Sets SIGXFSZ to ignored, so that writing past the file size limit fails
// with EFBIG instead of ending the process. Called once at start.
void ignore_file_size_signal();

}  // namespace platform
