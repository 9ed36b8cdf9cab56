/*
 * Opens, sizes, reads, writes and locks host files, turning a failed call into a coarse OpenError
 * plus an exact error number. Paths go through open_resolved, or straight to the host for the
 * entry functions, and end in a HostFile that owns the descriptor. A RegionLock the host really
 * holds is linked into its HostFile's list, so that moving either object repairs the pointers and
 * closing the file cancels the locks. Beside this stands process-wide state: the chosen lock kind,
 * the kinds found per device, one file kept open for appending and two report functions.
 */
#include "platform/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

// Stored for callers through set_lock_kind and lock_kind; the locking code below does not read it
// but takes its kind as an argument.
constinit LockKind g_lock_kind = LockKind::none;

// The lock kinds found so far, by device.
std::unordered_map<std::uint64_t, LockKind>& lock_kinds_found() {
  // A function-local static is built on first use, so it is ready even for a caller that runs
  // during static initialization.
  static std::unordered_map<std::uint64_t, LockKind> kinds;
  return kinds;
}

// The program's own error numbers lie above every errno value.
constexpr int kNotRegularBase = 0x10000;
// The numbers from kNotRegularBase to kDanglingLinkError are the program's own; they must never
// reach strerror_r, which knows errno values alone.
bool is_refusal(int error) { return error >= kNotRegularBase && error <= kDanglingLinkError; }

// Cuts the path at its last slash and asks the host about the rest: "a/b.txt" checks "a", "/b.txt"
// checks "/", and "b.txt" checks ".".
bool parent_directory_exists(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? std::string(".")
                       : slash == 0                ? std::string("/")
                                                   : path.substr(0, slash);
  struct stat st;
  return os().stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT alone does not tell a missing file from a missing directory, so the parent is looked up:
// with "a/b.txt" absent, an existing "a" gives not_found and a missing one path_not_found. That
// lookup can change errno, so callers keep the number in a variable of their own.
OpenError classify_open_error(int error, const std::string& resolved) {
  if (is_refusal(error)) return OpenError::lasting;
  if (error == ENOENT) return parent_directory_exists(resolved) ? OpenError::not_found : OpenError::path_not_found;
  if (error == ENOTDIR) return OpenError::path_not_found;
  // On DOS a sharing conflict looked like "access denied"; on this host an
  // open never fails for another process's lock, so these stay as they are.
  switch (error) {
    case EACCES: case EPERM: case EISDIR: case EROFS: case ENOSPC: case EDQUOT:
    case ELOOP: case ENAMETOOLONG: case ENXIO: case ENODEV: case EFBIG: case EOVERFLOW:
      return OpenError::lasting;
    default:
      return OpenError::other;
  }
}

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISBLK(mode)) return FileKind::block_device;
  return FileKind::other;
}

// The error of an open that failed, told more exactly where the host's
// errno stands for what was at the name: a directory opened for writing, a
// FIFO without a reader opened for writing without blocking, a symlink to
// nothing that a create would have gone through.
int refusal_of(int error, const std::string& resolved, int flags) {
  // Reached with the flags of the failed open: EEXIST means a dangling link when a create was
  // asked for, and stays plain EEXIST otherwise.
  if (error == EEXIST && (flags & O_CREAT) != 0) return kDanglingLinkError;
  if (error == EISDIR) return not_regular_error(FileKind::directory);
  struct stat st;
  // ENXIO has several causes, so the name is looked at again; if that lookup fails or finds a
  // regular file, the host's own number stands.
  if (error == ENXIO && os().stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return not_regular_error(kind_of_mode(st.st_mode));
  return error;
}

// Opens the path once resolved, without blocking and without making it the
// controlling terminal: the descriptor, or -1 and why. With regular_only,
// anything but a regular file is closed again and refused. O_NONBLOCK stays
// set: a regular file's transfers do not heed it.
struct Descriptor {
  int fd = -1;
  OpenError error = OpenError::none;
  int error_number = 0;
  bool created = false;
  std::int64_t size = -1;  // known with regular_only
  FileIdentity identity;   // the same
  bool owner_writes = true;  // the same: the owner's write bit is set
  FileOwner owner;           // the same
  std::string resolved;
};
Descriptor open_resolved(const std::string& path, int flags, bool regular_only) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, which would hang the
  // program before the regular-file check could refuse it.
  flags |= O_NONBLOCK | O_NOCTTY;
  Descriptor out;
  out.fd = open_path(path, flags, &out.resolved, &out.created);
  if (out.fd < 0) {
    // errno is read here before any other call, since refusal_of and classify_open_error may both
    // call stat and overwrite it.
    out.error_number = refusal_of(errno, out.resolved, flags);
    out.error = classify_open_error(out.error_number, out.resolved);
    return out;
  }
  // Without regular_only nothing is looked up: size stays -1 and the identity and owner stay
  // unknown, so later questions go to the descriptor.
  if (!regular_only) return out;
  struct stat st;
  int error = 0;
  // The check is made on the open descriptor and not on the name, so it describes the very file
  // that was opened even if the name is replaced meanwhile.
  if (os().fstat(out.fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = not_regular_error(kind_of_mode(st.st_mode));
  if (error == 0) {
    out.size = static_cast<std::int64_t>(st.st_size);
    out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    out.owner_writes = (st.st_mode & S_IWUSR) != 0;
    out.owner = {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                 static_cast<std::uint32_t>(st.st_mode & 0777)};
    return out;
  }
  // The reason is already held in error, so whatever this close does to errno is of no matter.
  os().close(out.fd);
  out.fd = -1;
  out.error_number = error;
  out.error = classify_open_error(error, out.resolved);
  return out;
}

// OFD locks belong to the open file, classic ones to the process.
int set_lock_command(LockKind kind) { return kind == LockKind::ofd ? F_OFD_SETLK : F_SETLK; }

}  // namespace

HostFile::HostFile(HostFile&& other) noexcept
    : fd_(other.fd_),
      read_only_(other.read_only_),
      identity_(other.identity_),
      owner_at_open_(other.owner_at_open_),
      size_at_open_(other.size_at_open_),
      path_(std::move(other.path_)) {
  take_locks_of(other);
  // The source must lose its descriptor, or its destructor would close the file this object now
  // owns.
  other.fd_ = -1;
  other.identity_ = {};
  other.size_at_open_ = -1;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, which also cancels its locks; take_locks_of then
    // overwrites locks_ and would otherwise leave those locks pointing here.
    close();
    fd_ = other.fd_;
    read_only_ = other.read_only_;
    identity_ = other.identity_;
    owner_at_open_ = other.owner_at_open_;
    size_at_open_ = other.size_at_open_;
    path_ = std::move(other.path_);
    take_locks_of(other);
    other.fd_ = -1;
    other.identity_ = {};
    other.size_at_open_ = -1;
  }
  return *this;
}

// Takes over the whole list and points each lock at this object, because a RegionLock reaches its
// file through file_ and would otherwise unlock through the emptied source. This object's own list
// must be empty beforehand, as it is overwritten.
void HostFile::take_locks_of(HostFile& other) {
  locks_ = other.locks_;
  other.locks_ = nullptr;
  for (RegionLock* lock = locks_; lock != nullptr; lock = lock->next_) lock->file_ = this;
}

// The close gave them up: each is no longer held and unlocks nothing.
void HostFile::forget_locks() {
  for (RegionLock* lock = locks_; lock != nullptr;) {
    // The successor is fetched first, as the links of this lock are cleared two lines on.
    RegionLock* next = lock->next_;
    lock->file_ = nullptr;
    lock->next_ = lock->previous_ = nullptr;
    lock->result_ = LockResult::failed;
    lock = next;
  }
  locks_ = nullptr;
}

HostFile::~HostFile() { close(); }

// Copies the Descriptor into the result whether or not the open succeeded: after a failure the
// file holds fd -1 and an empty path, and error and error_number tell why.
OpenedFile HostFile::open_with(const std::string& path, int flags, bool read_only, bool regular_only) {
  Descriptor opened = open_resolved(path, flags, regular_only);
  OpenedFile result;
  result.error = opened.error;
  result.error_number = opened.error_number;
  result.created = opened.created;
  result.size = opened.size;
  result.file.fd_ = opened.fd;
  result.file.identity_ = opened.identity;
  result.file.owner_at_open_ = opened.owner;
  result.file.size_at_open_ = opened.size;
  result.file.read_only_ = read_only;
  if (opened.fd >= 0) result.file.path_ = path;
  return result;
}

OpenedFile HostFile::open(const std::string& path, bool create) {
  return open_with(path, O_RDWR | (create ? O_CREAT : 0), false, true);
}

OpenedFile HostFile::open_read_only(const std::string& path) { return open_with(path, O_RDONLY, true, true); }

OpenedFile HostFile::open_input(const std::string& path) { return open_with(path, O_RDONLY, true, false); }

// Opens the exact name without resolving it. O_NOFOLLOW makes a symlink as the last component fail
// with ELOOP, which is classed as lasting. The kind of file is not checked, and neither size nor
// identity is recorded, so end_offset and identity ask the host.
OpenedFile HostFile::open_entry(const std::string& host_path, bool for_writing) {
  OpenedFile result;
  int flags = (for_writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = os().open(host_path.c_str(), flags, 0);
  if (fd < 0) {
    result.error_number = errno;
    result.error = classify_open_error(result.error_number, host_path);
    return result;
  }
  result.file.fd_ = fd;
  result.file.read_only_ = !for_writing;
  result.file.path_ = host_path;
  return result;
}

// The number is classified as the host gave it, without refusal_of: with O_EXCL an existing name
// yields EEXIST, which comes out as OpenError::other and not as a dangling link.
OpenedFile HostFile::create_with(const std::string& host_path, int extra_flags) {
  OpenedFile result;
  int fd = os().open(host_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags,
                     0666);
  if (fd < 0) {
    result.error_number = errno;
    result.error = classify_open_error(result.error_number, host_path);
    return result;
  }
  result.file.fd_ = fd;
  result.file.path_ = host_path;
  // Without O_EXCL the host does not say whether the file was there before, so created is claimed
  // just for the exclusive case.
  result.created = (extra_flags & O_EXCL) != 0;
  return result;
}

OpenedFile HostFile::create_entry(const std::string& host_path) { return create_with(host_path, 0); }

OpenedFile HostFile::create_new_entry(const std::string& host_path) { return create_with(host_path, O_EXCL); }

namespace {

// Repeats a positioned transfer over short counts and EINTR; the count done,
// or -1 when nothing could be transferred. A count of 0 (end of file) stops.
template <typename Byte, typename Transfer>
long transfer_all(int fd, Byte* data, std::size_t count, std::int64_t offset, Transfer transfer) {
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < count) {
    // Each round continues where the last stopped: if 60 of 100 bytes at offset 500 are done, the
    // next call asks for 40 at 560.
    ssize_t n = transfer(fd, data + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      // A signal that requests no ending is ignored and the call repeated; after Ctrl-C the
      // transfer stops, so that a stalled device cannot hold up the exit.
      if (errno == EINTR && !interrupt_requested()) continue;
      // Bytes already moved outweigh the error: the caller sees a short count and must compare it
      // with what it asked for.
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace

long HostFile::read_at(void* buffer, std::size_t count, std::int64_t offset) {
  return transfer_all(fd_, static_cast<char*>(buffer), count, offset, os().pread);
}

// Returns after the first read that succeeds, however short, where read_at goes on until the count
// is full or the file ends. A result of 0 is the end of the file, -1 an error.
long HostFile::read_some_at(void* buffer, std::size_t count, std::int64_t offset) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do {
    n = os().pread(fd_, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR && !interrupt_requested());
  return static_cast<long>(n);
}

long HostFile::write_at(const void* buffer, std::size_t count, std::int64_t offset) {
  // The remembered size is dropped before the write, even one that fails or stays inside the file,
  // so end_offset asks the host from here on.
  size_at_open_ = -1;
  return transfer_all(fd_, static_cast<const char*>(buffer), count, offset, os().pwrite);
}

// Answers from the size seen at opening while it still counts, which saves a call; write_at,
// truncate and lock each set it to -1 because the length may then differ. The lseek moves the file
// position, which the positioned transfers here do not use.
std::int64_t HostFile::end_offset() {
  if (fd_ < 0) return -1;
  if (size_at_open_ >= 0) return size_at_open_;
  return static_cast<std::int64_t>(os().lseek(fd_, 0, SEEK_END));
}

bool HostFile::truncate(std::int64_t length) {
  if (fd_ < 0) return false;
  size_at_open_ = -1;
  int result;
  do {
    result = os().ftruncate(fd_, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR && !interrupt_requested());
  return result == 0;
}

HostFile::Facts HostFile::facts() const {
  struct stat st;
  if (fd_ < 0 || os().fstat(fd_, &st) != 0) return {};
  // Remembers the identity although the method is const: a file opened without one gains it here,
  // and detect_lock_kind can then use its device.
  identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  return {true, kind_of_mode(st.st_mode), identity_, static_cast<std::int64_t>(st.st_size)};
}

FileOwner HostFile::owner() const {
  struct stat st;
  if (fd_ < 0 || os().fstat(fd_, &st) != 0) return {};
  return {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 0777)};
}

// Hands the file to the wanted owner and sets the permission bits, trying each step even when an
// earlier one failed. The first error decides the result, so a file whose group was set by the
// fallback still returns false. errno is left at that error, or 0 on success.
bool HostFile::give_to(const FileOwner& wanted) {
  if (fd_ < 0 || !wanted.known) return false;
  int error = 0;
  if (os().fchown(fd_, static_cast<uid_t>(wanted.uid), static_cast<gid_t>(wanted.gid)) != 0) {
    error = errno;
    // Without the right to give a file away, the group may still be one
    // of the process's own.
    os().fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(wanted.gid));
  }
  if (os().fchmod(fd_, static_cast<mode_t>(wanted.mode & 0777)) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

// Prefers the identity remembered at opening or by facts, and otherwise asks the host without
// storing the answer. A closed file has none.
FileIdentity HostFile::identity() const {
  if (fd_ >= 0 && identity_.known) return identity_;
  struct stat st;
  if (fd_ < 0 || os().fstat(fd_, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

namespace {
// One lock request of [start, start + length), made again when a signal
// interrupts it; 0, or -1 with errno set.
int set_lock(int fd, LockKind kind, short type, std::int64_t start, std::int64_t length) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(start);
  request.l_len = static_cast<off_t>(length);
  // OFD requests demand a pid of 0 and fail with EINVAL otherwise, which detect_lock_kind_locking
  // would take for a host without OFD locks.
  request.l_pid = 0;
  int result;
  // The commands used never wait for another holder, so repeating after any signal cannot block,
  // and interrupt_requested need not be asked.
  do {
    result = os().fcntl_lock(fd, set_lock_command(kind), &request);
  } while (result != 0 && errno == EINTR);
  return result;
}
}  // namespace

// Asks once, without waiting: another holder gives conflict at once, and retrying is left to the
// caller. A length of 0 reaches to the end of the file however far it grows, as fcntl defines it.
LockResult HostFile::lock(std::int64_t start, std::int64_t length, LockKind kind) {
  // From the first lock on, the end is read when asked: another process's
  // writes before it count.
  size_at_open_ = -1;
  // With no locking in use each request succeeds without asking the host, even on a closed file.
  if (kind == LockKind::none) return LockResult::locked;
  if (fd_ < 0) return LockResult::failed;
  // A file open for reading only can hold a read lock only; it still waits
  // for every writer and keeps them out while it reads.
  if (set_lock(fd_, kind, read_only_ ? F_RDLCK : F_WRLCK, start, length) == 0) return LockResult::locked;
  // POSIX lets a host report a held lock as either EACCES or EAGAIN, so both mean conflict.
  return (errno == EAGAIN || errno == EACCES) ? LockResult::conflict : LockResult::failed;
}

// A closed file counts as unlocked, since closing its descriptor already gave the locks up.
bool HostFile::unlock(std::int64_t start, std::int64_t length, LockKind kind) {
  if (kind == LockKind::none || fd_ < 0) return true;
  return set_lock(fd_, kind, F_UNLCK, start, length) == 0;
}

RegionLock::RegionLock(HostFile& file, std::int64_t start, std::int64_t length, LockKind kind)
    : start_(start), length_(length), kind_(kind) {
  result_ = file.lock(start, length, kind);
  // A lock of kind none has nothing to give back, so it stays out of the list and its release does
  // nothing.
  if (result_ == LockResult::locked && kind != LockKind::none) attach(file);
}

// Puts the lock at the head of the file's doubly linked list. The list holds plain pointers to
// locks owned elsewhere, so a lock must be detached, or moved by take_place_of, before its memory
// goes.
void RegionLock::attach(HostFile& file) {
  file_ = &file;
  previous_ = nullptr;
  next_ = file.locks_;
  if (next_ != nullptr) next_->previous_ = this;
  file.locks_ = this;
}

// Unlinks in constant time; a lock without a predecessor is the head, so the file's own pointer is
// moved on instead. Calling it again does nothing.
void RegionLock::detach() {
  if (file_ == nullptr) return;
  if (previous_ != nullptr)
    previous_->next_ = next_;
  else
    file_->locks_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  next_ = previous_ = nullptr;
  file_ = nullptr;
}

// Copies range, kind and result, then redirects both neighbours, or the file's head, from the
// other lock to this one. The host is not asked, so the region stays locked throughout. This lock
// must not be in a list itself, which is why the assignment releases first.
void RegionLock::take_place_of(RegionLock& other) noexcept {
  file_ = other.file_;
  start_ = other.start_;
  length_ = other.length_;
  kind_ = other.kind_;
  result_ = other.result_;
  // This object takes the other's place in its file's list.
  if (file_ != nullptr) {
    next_ = other.next_;
    previous_ = other.previous_;
    if (previous_ != nullptr)
      previous_->next_ = this;
    else
      file_->locks_ = this;
    if (next_ != nullptr) next_->previous_ = this;
  }
  // The source keeps no file, so its later release cannot unlock the region that now belongs here.
  other.file_ = nullptr;
  other.next_ = other.previous_ = nullptr;
  other.result_ = LockResult::failed;
}

RegionLock::RegionLock(RegionLock&& other) noexcept { take_place_of(other); }

RegionLock& RegionLock::operator=(RegionLock&& other) noexcept {
  if (this != &other) {
    release();
    take_place_of(other);
  }
  return *this;
}

namespace {
LockReleaseReport& lock_release_report() {
  static LockReleaseReport report;
  return report;
}
}  // namespace

// Puts back what one run learned or set about the host, so that a next run in the same process
// starts without it. The release and close reports are not reset here.
void forget_run_host_state() {
  set_lock_kind(LockKind::none);
  lock_kinds_found().clear();
  clear_drive_directories();
  forget_known_directories();
  forget_preferred_spellings();
  close_kept_append();
}

void set_lock_release_report(LockReleaseReport report) { lock_release_report() = std::move(report); }

namespace {
void report_refused_release(std::int64_t start, std::int64_t end, const std::string& path, int error) {
  if (lock_release_report())
    lock_release_report()("Unable to release the lock of bytes " + std::to_string(start) + " to " +
                          std::to_string(end) + " of " + path + " (" + error_text(error) + ")\n");
  // The report may make calls of its own that change errno, so the unlock's error is put back for
  // the caller.
  errno = error;
}
}  // namespace

// Detaches before unlocking, so the object counts as released even when the host refuses, and a
// second call returns true without another request. The refusal is reported once and returned as
// false.
bool RegionLock::release() {
  if (file_ == nullptr) return true;
  // Kept in a local because detach clears file_.
  HostFile* file = file_;
  detach();
  result_ = LockResult::failed;
  if (file->unlock(start_, length_, kind_)) return true;
  report_refused_release(start_, start_ + length_ - 1, file->path(), errno);
  return false;
}

// Gives up the front of the region and keeps the rest: a lock of 50 bytes at 100 released before
// 120 unlocks 20 bytes at 100 and goes on as 30 bytes at 120. An offset at or below the start
// changes nothing. When the host refuses, the recorded range stays as it was.
bool RegionLock::release_before(std::int64_t offset) {
  if (result_ != LockResult::locked || offset <= start_) return true;
  if (file_ != nullptr && !file_->unlock(start_, offset - start_, kind_)) {
    report_refused_release(start_, offset - 1, file_->path(), errno);
    return false;
  }
  // A length of 0 means up to the end of the file, and still does after the start moves, so it is
  // left alone.
  if (length_ != 0) length_ -= offset - start_;
  start_ = offset;
  return true;
}

// Wraps a lock the host has already granted, without asking again; the caller must really hold
// this range with this kind. It is listed in the file, so it is released and cancelled like any
// other.
RegionLock RegionLock::already_had(HostFile& file, std::int64_t start, std::int64_t length, LockKind kind) {
  RegionLock lock;
  lock.start_ = start;
  lock.length_ = length;
  lock.kind_ = kind;
  lock.result_ = LockResult::locked;
  if (kind != LockKind::none) lock.attach(file);
  return lock;
}

// Harmless on a file already closed. The result of the host's close is not passed on, and path_
// keeps its text.
void HostFile::close() {
  if (fd_ >= 0) {
    os().close(fd_);
    fd_ = -1;
  }
  forget_locks();
  identity_ = {};
  owner_at_open_ = {};
  size_at_open_ = -1;
}

namespace {
// The GETLK commands only ask whether a lock could be had and take none; they succeed even when
// another process holds the byte, so success proves that the kind works here. A write lock may be
// asked about on a descriptor open for reading only.
LockKind probe_lock_kind(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  probe.l_pid = 0;
  if (os().fcntl_lock(fd, F_OFD_GETLK, &probe) == 0) return LockKind::ofd;
  // EINVAL means the host does not know the OFD command, so the classic one is worth trying; any
  // other error means no locks on this file.
  if (errno != EINVAL) return LockKind::none;
  struct flock classic {};
  classic.l_type = F_WRLCK;
  classic.l_whence = SEEK_SET;
  classic.l_start = 0;
  classic.l_len = 1;
  return os().fcntl_lock(fd, F_GETLK, &classic) == 0 ? LockKind::classic : LockKind::none;
}
}  // namespace

namespace {
// An answer of none means "not known yet", since none is never stored in the map; the callers then
// go on to probe.
LockKind found_on(const FileIdentity& file) {
  if (!file.known) return LockKind::none;
  auto it = lock_kinds_found().find(file.device);
  return it == lock_kinds_found().end() ? LockKind::none : it->second;
}
}  // namespace

LockKind detect_lock_kind(const std::string& path) {
  int fd = os().open(resolve_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return LockKind::none;
  LockKind kind = probe_lock_kind(fd);
  os().close(fd);
  return kind;
}

// Saves the open and the probe when the device's kind is known. A kind probed through the path is
// returned but not remembered.
LockKind detect_lock_kind(const std::string& path, const FileIdentity& known) {
  if (LockKind kind = found_on(known); kind != LockKind::none) return kind;
  return detect_lock_kind(path);
}

// Probes through the file's own descriptor, and remembers a working kind for the device so that
// further files there need no probe. A failure is not remembered and is tried again next time.
LockKind detect_lock_kind(const HostFile& file) {
  if (!file.is_open()) return LockKind::none;
  if (LockKind kind = found_on(file.identity_); kind != LockKind::none) return kind;
  LockKind kind = probe_lock_kind(file.fd_);
  if (kind != LockKind::none && file.identity_.known) lock_kinds_found()[file.identity_.device] = kind;
  return kind;
}

// Finds the lock kind by taking the wanted lock itself, which joins probe and first lock in one
// request. On success taken holds the region. It stays empty when the kind was already known or
// another process holds the region, so the caller must check it and lock for itself.
LockKind detect_lock_kind_locking(HostFile& file, std::int64_t start, std::int64_t length, RegionLock& taken) {
  taken = RegionLock();
  if (!file.is_open()) return LockKind::none;
  if (LockKind kind = found_on(file.identity_); kind != LockKind::none) return kind;
  // From the first lock on, the end is read when asked (as HostFile::lock).
  file.size_at_open_ = -1;
  const short type = file.read_only_ ? F_RDLCK : F_WRLCK;
  LockKind kind = LockKind::none;
  for (LockKind tried : {LockKind::ofd, LockKind::classic}) {
    // With EINVAL for OFD the loop goes on to classic; a grant or a conflict ends it with the kind
    // just tried.
    if (set_lock(file.fd_, tried, type, start, length) == 0) {
      taken = RegionLock::already_had(file, start, length, tried);
      kind = tried;
      break;
    }
    // Another process's lock there: this kind works all the same.
    if (errno == EAGAIN || errno == EACCES) {
      kind = tried;
      break;
    }
    // EINVAL: no OFD locks on this host; any other error: no locks here.
    if (errno != EINVAL || tried == LockKind::classic) break;
  }
  if (kind != LockKind::none && file.identity_.known) lock_kinds_found()[file.identity_.device] = kind;
  return kind;
}

void set_lock_kind(LockKind kind) { g_lock_kind = kind; }
LockKind lock_kind() { return g_lock_kind; }

namespace {
struct KeptAppend {
  int fd = -1;
  std::string path;
  FileIdentity identity;
  bool read_only = false;  // its owner's write bit was clear when it opened
};
KeptAppend& kept_append() {
  static KeptAppend kept;
  return kept;
}
}  // namespace

// The file kept for appending answers from the identity noted at its opening, without a lookup by
// name; the comparison is by exact text, so another spelling of the same path goes to the host. An
// empty path or a failed lookup gives an unknown identity.
FileIdentity identity_of(const std::string& path) {
  if (kept_append_open() && path == kept_append().path) return kept_append().identity;
  struct stat st;
  if (path.empty() || stat_path(path, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

FileIdentity resolve_with_identity(const std::string& path, std::string& resolved) {
  struct stat st;
  bool looked = false;
  resolved = resolve_path(path, &st, &looked);
  // When resolving the path did not fill in st, its contents mean nothing, so the resolved name is
  // looked up separately.
  if (!looked) return identity_of(resolved);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

FileOwner owner_of(const std::string& path) {
  struct stat st;
  if (path.empty() || stat_path(path, &st) != 0) return {};
  return {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 0777)};
}

// Returns -1 both for what cannot be looked up and for what is not a regular file, which keeps an
// empty file, 0, distinct.
std::int64_t regular_file_length(const std::string& path) {
  const PathFacts facts = facts_of(path);
  return facts.known && facts.kind == FileKind::regular ? facts.size : -1;
}

PathFacts facts_of(const std::string& path) {
  struct stat st;
  if (path.empty() || stat_path(path, &st) != 0) return {};
  return {true,
          kind_of_mode(st.st_mode),
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true},
          {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
           static_cast<std::uint32_t>(st.st_mode & 0777)},
          static_cast<std::int64_t>(st.st_size)};
}

const char* kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::regular: return "a regular file";
    case FileKind::directory: return "a directory";
    case FileKind::fifo: return "a FIFO";
    case FileKind::socket: return "a socket";
    case FileKind::character_device: return "a character device";
    case FileKind::block_device: return "a block device";
    case FileKind::other: break;
  }
  return "not a regular file";
}

// Packs the kind into the number, as base plus enum value; error_text subtracts the base to get it
// back, so the values of FileKind must stay below kDanglingLinkError's distance from the base.
int not_regular_error(FileKind kind) {
  // A directory has the host's own number.
  return kind == FileKind::directory ? EISDIR : kNotRegularBase + static_cast<int>(kind);
}

std::string error_text(int error_number) {
  if (error_number == kDanglingLinkError) return "a symlink to nothing: nothing is created through it";
  if (is_refusal(error_number)) {
    const auto kind = static_cast<FileKind>(error_number - kNotRegularBase);
    return kind == FileKind::other ? "not a regular file" : std::string(kind_text(kind)) + ", not a regular file";
  }
  char buffer[256];
  // The GNU strerror_r gives its text back, which may not be the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}


// Leaves either the whole content or an empty string in bytes, never a part. A negative max_size
// sets no limit; with a limit of 10, a file of 10 bytes is read and one of 11 fails with EFBIG.
// errno holds the reason, or 0 on success.
bool read_whole_file(const std::string& path, std::string& bytes, std::int64_t max_size) {
  bytes.clear();
  Descriptor opened = open_resolved(path, O_RDONLY, true);
  if (opened.fd < 0) {
    errno = opened.error_number;
    return false;
  }
  // The size known from opening refuses a large file before anything of it is read.
  if (max_size >= 0 && opened.size > max_size) {
    os().close(opened.fd);
    errno = EFBIG;
    return false;
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    ssize_t n = os().read(opened.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR && !interrupt_requested()) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grew past the limit since it was opened is no less too large.
    if (max_size >= 0 && static_cast<std::int64_t>(bytes.size()) > max_size) {
      error = EFBIG;
      break;
    }
  }
  os().close(opened.fd);
  if (error != 0) bytes.clear();
  errno = error;
  return error == 0;
}

// Reads to the end of input and tells by its fields why it stopped. A closed or terminal input is
// noted and not read. After an error, an excess over max_bytes or an interrupt, bytes is emptied,
// so no caller takes a part for the whole.
StandardInput read_standard_input(std::int64_t max_bytes) {
  StandardInput in;
  // Asked first, because descriptor 0 is then /dev/null and would look like an ordinary empty
  // input.
  if (stdin_closed_at_start()) {
    in.closed = true;
    return in;
  }
  if (isatty(0) == 1) {
    in.terminal = true;
    return in;
  }
  struct stat st;
  if (os().fstat(0, &st) == 0) {
    in.kind = kind_of_mode(st.st_mode);
    in.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = os().read(0, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR && !interrupt_requested()) continue;
      if (errno == EINTR) in.interrupted = true;
      // A descriptor left non-blocking by the caller: wait until there is
      // more to read.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd wanted = {0, POLLIN, 0};
        // Any event, a hang-up included, goes back to read, which then tells data, end or error
        // apart. Polling avoids spinning on EAGAIN.
        if (poll(&wanted, 1, -1) >= 0 || (errno == EINTR && !interrupt_requested())) continue;
        if (errno == EINTR) in.interrupted = true;
      }
      in.error = errno;
      in.bytes.clear();
      return in;
    }
    if (n == 0) return in;
    in.bytes.append(buffer, static_cast<std::size_t>(n));
    if (max_bytes >= 0 && in.bytes.size() > static_cast<std::size_t>(max_bytes)) {
      in.too_large = true;
      in.bytes.clear();
      return in;
    }
    // A stream that never pauses gives no read a signal could interrupt.
    if (interrupt_requested()) {
      in.interrupted = true;
      in.error = EINTR;
      in.bytes.clear();
      return in;
    }
  }
}

// Replaces the content of the file or creates it. A write or close that fails removes the file, so
// no half-written one stays behind; the former content is gone by then, as the open truncated it.
bool write_whole_file(const std::string& path, const std::string& bytes) {
  Descriptor opened = open_resolved(path, O_WRONLY | O_CREAT | O_TRUNC, true);
  if (opened.fd < 0) {
    errno = opened.error_number;
    return false;
  }
  int error = write_fully(opened.fd, bytes.data(), bytes.size());
  // Some hosts report a full disk or a quota at close, so its error counts unless a write failed
  // earlier. EINTR is passed over: on Linux the descriptor is closed all the same.
  if (os().close(opened.fd) != 0 && errno != EINTR && error == 0) error = errno;
  // What stands at the name is a regular file: one that failed goes again.
  if (error != 0) os().unlink(opened.resolved.c_str());
  errno = error;
  return error == 0;
}

// The first value returned tells whether the file was opened, the second the error, so a failed
// write gives true with an error. Unlike write_whole_file it keeps the file after a failure, since
// earlier content is in it.
Appended append_to_file(const std::string& path, const std::string& bytes, bool create) {
  Descriptor opened = open_resolved(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), true);
  if (opened.fd < 0) return {false, opened.error_number};
  // The piece belongs in the log whole: a signal does not cut it short.
  int error = write_fully(opened.fd, bytes.data(), bytes.size(), false);
  if (os().close(opened.fd) != 0 && errno != EINTR && error == 0) error = errno;
  return {true, error};
}

bool kept_append_open() { return kept_append().fd >= 0; }
bool kept_append_read_only() { return kept_append().read_only; }

int close_kept_append() {
  KeptAppend& kept = kept_append();
  if (kept.fd < 0) return 0;
  const int fd = kept.fd;
  // The record is emptied before the close, so the file counts as closed even when the close
  // fails, and the descriptor is never closed twice.
  kept = {};
  return os().close(fd) != 0 && errno != EINTR ? errno : 0;
}

namespace {
KeptCloseReport& kept_close_report() {
  static KeptCloseReport report;
  return report;
}
}  // namespace

void set_kept_close_report(KeptCloseReport report) { kept_close_report() = std::move(report); }

// The report may end the program and so come back here; by then nothing is kept open, and the
// second call returns at once.
void close_kept_at_exit() {
  if (!kept_append_open()) return;
  // A copy is needed, because close_kept_append clears the stored path before the report is given
  // it.
  const std::string path = kept_append().path;
  if (int error = close_kept_append(); error != 0 && kept_close_report()) kept_close_report()(path, error);
}

// At most one file is kept: the former one is closed first, and if the new open fails none is
// kept. error_number may be null; on success it receives 0.
bool open_kept_append(const std::string& path, bool create, int* error_number) {
  close_kept_append();
  Descriptor opened = open_resolved(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), true);
  if (error_number != nullptr) *error_number = opened.error_number;
  if (opened.fd < 0) return false;
  kept_append() = {opened.fd, path, opened.identity, !opened.owner_writes};
  return true;
}

// Reuses the kept descriptor while the path text is the same, and otherwise switches to the new
// file; create matters just for that opening. A failed write leaves the file open, so the next
// piece is tried on the same descriptor.
Appended append_kept(const std::string& path, const std::string& bytes, bool create) {
  int error = 0;
  if ((!kept_append_open() || kept_append().path != path) && !open_kept_append(path, create, &error))
    return {false, error};
  // The piece belongs in the file whole: a signal does not cut it short.
  return {true, write_fully(kept_append().fd, bytes.data(), bytes.size(), false)};
}

// With the signal ignored, a write past the process's file size limit fails with EFBIG and is
// handled like any write error, where the default action would kill the process.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
