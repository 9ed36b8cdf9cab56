#include "platform/os_calls.h"

#include <unistd.h>

#include <cerrno>

#include "platform/exit.h"

namespace platform {

namespace {

int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int host_fcntl_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
ssize_t host_getdents64(int fd, void* buffer, std::size_t count) { return ::getdents64(fd, buffer, count); }

const OsCalls kHostCalls = {
    host_open,   ::close,  ::read,    ::write,       ::pread, ::pwrite,         host_fcntl_lock, ::fstat, ::lseek, ::stat,
    ::lstat,     ::ftruncate, ::rename, ::unlink,    ::fchmod, host_getdents64, ::chdir,        ::getcwd,
    ::fchown,
};

const OsCalls* g_calls = &kHostCalls;

}  // namespace

const OsCalls& os() { return *g_calls; }
const OsCalls& host_os_calls() { return kHostCalls; }
void set_os_calls(const OsCalls* calls) { g_calls = calls != nullptr ? calls : &kHostCalls; }

int write_fully(int fd, const void* data, std::size_t count, bool stop_when_asked) {
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = os().write(fd, at, count);
    if (n < 0) {
      if (errno == EINTR && !(stop_when_asked && interrupt_requested())) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace platform
