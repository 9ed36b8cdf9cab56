#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/host_path.h"

namespace platform {
namespace {

constinit LockKind g_lock_kind = LockKind::none;

bool parent_directory_exists(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? std::string(".")
                       : slash == 0                ? std::string("/")
                                                   : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OpenError classify_open_error(int error, const std::string& resolved) {
  if (error == ENOENT) return parent_directory_exists(resolved) ? OpenError::not_found : OpenError::path_not_found;
  if (error == ENOTDIR) return OpenError::path_not_found;
  return OpenError::other;
}

int open_resolved(const std::string& path, int flags, OpenError* error) {
  std::string resolved;
  int fd = open_path(path, flags, &resolved);
  if (error != nullptr) *error = fd >= 0 ? OpenError::none : classify_open_error(errno, resolved);
  return fd;
}

// OFD locks belong to the open file, classic ones to the process.
int set_lock_command(LockKind kind) { return kind == LockKind::ofd ? F_OFD_SETLK : F_SETLK; }

bool write_all(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HostFile::HostFile(HostFile&& other) noexcept : fd_(other.fd_), read_only_(other.read_only_) { other.fd_ = -1; }

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    read_only_ = other.read_only_;
    other.fd_ = -1;
  }
  return *this;
}

HostFile::~HostFile() { close(); }

HostFile HostFile::open(const std::string& path, bool create, OpenError* error) {
  HostFile file;
  file.fd_ = open_resolved(path, O_RDWR | (create ? O_CREAT : 0), error);
  return file;
}

HostFile HostFile::open_read_only(const std::string& path, OpenError* error) {
  HostFile file;
  file.fd_ = open_resolved(path, O_RDONLY, error);
  file.read_only_ = true;
  return file;
}

namespace {

// Repeats a positioned transfer over short counts and EINTR; the count done,
// or -1 when nothing could be transferred. A count of 0 (end of file) stops.
template <typename Byte, typename Transfer>
long transfer_all(int fd, Byte* data, std::size_t count, std::int64_t offset, Transfer transfer) {
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = transfer(fd, data + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace

long HostFile::read_at(void* buffer, std::size_t count, std::int64_t offset) {
  return transfer_all(fd_, static_cast<char*>(buffer), count, offset, ::pread);
}

long HostFile::write_at(const void* buffer, std::size_t count, std::int64_t offset) {
  return transfer_all(fd_, static_cast<const char*>(buffer), count, offset, ::pwrite);
}

std::int64_t HostFile::size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

LockResult HostFile::lock(std::int64_t start, std::int64_t length) { return lock(start, length, g_lock_kind); }

void HostFile::unlock(std::int64_t start, std::int64_t length) { unlock(start, length, g_lock_kind); }

LockResult HostFile::lock(std::int64_t start, std::int64_t length, LockKind kind) {
  if (kind == LockKind::none) return LockResult::locked;
  if (fd_ < 0) return LockResult::failed;
  struct flock request {};
  // A file open for reading only can hold a read lock only; it still waits
  // for every writer and keeps them out while it reads.
  request.l_type = read_only_ ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(start);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;
  int result;
  do {
    result = fcntl(fd_, set_lock_command(kind), &request);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockResult::locked;
  return (errno == EAGAIN || errno == EACCES) ? LockResult::conflict : LockResult::failed;
}

void HostFile::unlock(std::int64_t start, std::int64_t length, LockKind kind) {
  if (kind == LockKind::none || fd_ < 0) return;
  struct flock request {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(start);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;
  int result;
  do {
    result = fcntl(fd_, set_lock_command(kind), &request);
  } while (result != 0 && errno == EINTR);
}

void HostFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LockKind detect_lock_kind(const std::string& path) {
  int fd = ::open(resolve_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LockKind::none;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  probe.l_pid = 0;
  LockKind kind = LockKind::none;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0) {
    kind = LockKind::ofd;
  } else if (errno == EINVAL) {
    struct flock classic {};
    classic.l_type = F_WRLCK;
    classic.l_whence = SEEK_SET;
    classic.l_start = 0;
    classic.l_len = 1;
    if (fcntl(fd, F_GETLK, &classic) == 0) kind = LockKind::classic;
  }
  ::close(fd);
  return kind;
}

void set_lock_kind(LockKind kind) { g_lock_kind = kind; }


bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open_resolved(path, O_RDONLY, nullptr);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

bool write_whole_file(const std::string& path, const std::string& bytes) {
  std::string resolved;
  int fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC, &resolved);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes.data(), bytes.size());
  struct stat st;
  // Whether it is a regular file matters only after a failure.
  bool regular = !ok && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (::close(fd) != 0 && errno != EINTR) {
    if (ok) regular = stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    ok = false;
  }
  // Only a regular file is removed again; a device such as /dev/full stays.
  if (!ok && regular) unlink(resolved.c_str());
  return ok;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
