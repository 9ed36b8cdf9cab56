// Unbuffered files with positioned transfers and byte-range locks. This is
// the only place that opens, reads, writes and locks BBS files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class OpenError { none, not_found, path_not_found, other };
enum class LockResult { locked, conflict, failed };
// Which fcntl lock the host gives on the board's file system.
enum class LockKind { none, ofd, classic };

class HostFile {
 public:
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  ~HostFile();

  // Opens for reading and writing (the path is resolved first). With create,
  // a missing file is created empty (never truncated). The error tells a
  // missing file apart from a missing directory and every other cause.
  static HostFile open(const std::string& path, bool create, OpenError* error);
  // Opens read-only; locks on such a file are shared read locks.
  static HostFile open_read_only(const std::string& path, OpenError* error);

  bool is_open() const { return fd_ >= 0; }
  // Number of bytes transferred, or -1 on error. Loops over short transfers
  // and EINTR; a short count means end of file (read) or an error (write).
  long read_at(void* buffer, std::size_t count, std::int64_t offset);
  long write_at(const void* buffer, std::size_t count, std::int64_t offset);
  // File length through fstat; -1 on error.
  std::int64_t size() const;
  // Exclusive (shared on a read-only file), non-blocking lock of
  // [start, start + length) with the lock kind
  // set by set_lock_kind. A conflict with another process is reported at once.
  LockResult lock(std::int64_t start, std::int64_t length);
  void unlock(std::int64_t start, std::int64_t length);
  // The same with a lock kind of its own, for locks outside the board.
  LockResult lock(std::int64_t start, std::int64_t length, LockKind kind);
  void unlock(std::int64_t start, std::int64_t length, LockKind kind);
  void close();

 private:
  int fd_ = -1;
  bool read_only_ = false;
};

// Finds out whether byte-range locks work on the file system of the given
// existing file or directory: OFD locks first, classic fcntl locks where OFD
// locks are missing, none when neither works.
LockKind detect_lock_kind(const std::string& path);
void set_lock_kind(LockKind kind);

// Whole-file helpers for the program's own files in the start directory.
bool read_whole_file(const std::string& path, std::string& bytes);
// Creates or empties the file and writes the bytes; false on any failure
// (the file is removed again when the write failed).
bool write_whole_file(const std::string& path, const std::string& bytes);

// Sets SIGXFSZ to ignored, so that writing past the file size limit fails
// with EFBIG instead of ending the process. Called once at start.
void ignore_file_size_signal();

}  // namespace platform
