// Every system call the program makes on files and directories goes through
// this one table, so that a test can make the n-th write, rename or lock
// fail with the errno it chooses and check that nothing was lost.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace platform {

struct OsCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  // fcntl with a lock request (F_SETLK, F_OFD_SETLK, F_GETLK, ...).
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*fstat)(int fd, struct stat* status);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*ftruncate)(int fd, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*getdents64)(int fd, void* buffer, std::size_t count);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buffer, std::size_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
};

// The calls in use: the host's own unless a test installed others.
const OsCalls& os();
const OsCalls& host_os_calls();
// Installs a table (kept by pointer: it must outlive its use); nullptr
// puts the host's calls back.
void set_os_calls(const OsCalls* calls);

// Faults that a test makes in one kind of call, above the table in use:
// from the n-th call of that kind on (counted among the calls on the file
// named, when one is), each call fails with the errno chosen, or, with a
// short count, a read or write moves at most that many bytes and succeeds.
enum class OsCall { open, close, read, write, pread, pwrite, fcntl_lock, fstat, ftruncate, rename, unlink };
struct OsFault {
  OsCall call = OsCall::open;
  // Only calls on this file: opens, renames and unlinks of a path that ends
  // in it (backslashes as slashes, letter case ignored) and calls on the
  // descriptors those opens gave. Empty: every call of the kind.
  std::string path;
  long from = 1;             // the first call hit (1: the first)
  long count = 0;            // the calls hit from there; 0: every one
  int error = EIO;
  long short_count = -1;     // a hit read or write moves this many bytes at most; -1: it fails
};
// Installs the fault above the table in use (which must outlive it);
// clear_os_fault puts that table back.
void set_os_fault(const OsFault& fault);
void clear_os_fault();
// The calls that the fault has hit since it was installed, and those of
// its kind on its file, hit or not.
long os_fault_hits();
long os_fault_calls();

// Writes every byte: a short write goes on with the rest, and a write that
// a signal interrupted is tried again (unless the run was asked to stop
// and stop_when_asked is set). Gives 0, or the errno of the write that
// failed (ENOSPC for one that wrote nothing).
int write_fully(int fd, const void* data, std::size_t count, bool stop_when_asked = true);

}  // namespace platform
