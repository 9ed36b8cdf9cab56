/*
 * Keeps one pointer, g_calls, to the table that os() hands out: the host's calls, a table a test
 * installed, or a fault table laid over either. With a fault set, the wrappers ask hit() whether
 * the call falls in the fault's window, then fail it, shorten it, or pass it to the table saved in
 * below. The counters and the descriptor list live in the single g_fault without a lock.
 * write_fully goes through os() as well, so an injected fault reaches its retry loop.
 */
#include "platform/os_calls.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/exit.h"

namespace platform {

namespace {

// open and fcntl are variadic, so their addresses do not fit the table's fixed signatures; these
// wrappers do.
int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int host_fcntl_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
ssize_t host_getdents64(int fd, void* buffer, std::size_t count) { return ::getdents64(fd, buffer, count); }

// The entries are positional and must follow the field order of OsCalls. Swapping two of the same
// type, such as stat and lstat, would still compile.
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

namespace {

struct FaultState {
  OsFault fault;
  const OsCalls* below = nullptr;
  OsCalls table{};
  long seen = 0, hits = 0;
  std::vector<int> descriptors;  // opened from the fault's file
};
FaultState g_fault;

// Compares only the last want.size() characters, so "USERS.DAT" matches "/x/users.dat" and also
// "/x/oldusers.dat". Backslashes are turned into slashes in the wanted name only, not in the path
// being opened.
bool names_fault_file(const char* path) {
  const std::string& want = g_fault.fault.path;
  if (want.empty()) return true;
  if (path == nullptr) return false;
  std::string have(path);
  if (have.size() < want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char a = have[have.size() - want.size() + i], b = want[i] == '\\' ? '/' : want[i];
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
  }
  return true;
}
// With a path set, only descriptors that fault_open recorded count; one opened before the fault
// was installed does not match.
bool on_fault_file(int fd) {
  return g_fault.fault.path.empty() ||
         std::find(g_fault.descriptors.begin(), g_fault.descriptors.end(), fd) != g_fault.descriptors.end();
}
// Whether this call, of the fault's kind and on its file, is hit.
bool hit(OsCall call, bool on_file) {
  if (call != g_fault.fault.call || !on_file) return false;
  ++g_fault.seen;
  if (g_fault.seen < g_fault.fault.from) return false;
  // With from 3 and count 2, calls 3 and 4 are hit, and call 5 passes because 5 >= 3 + 2.
  if (g_fault.fault.count > 0 && g_fault.seen >= g_fault.fault.from + g_fault.fault.count) return false;
  ++g_fault.hits;
  return true;
}
// A hit transfer: fewer bytes, or none and the errno.
bool shortens(std::size_t& count) {
  if (g_fault.fault.short_count < 0) return false;
  // The minimum keeps a large short_count from reaching past the caller's buffer: with 10 set, a
  // request for 4 bytes stays 4.
  count = std::min(count, static_cast<std::size_t>(g_fault.fault.short_count));
  return true;
}

const OsCalls& below() { return *g_fault.below; }

int fault_open(const char* path, int flags, mode_t mode) {
  const bool on_file = names_fault_file(path);
  if (hit(OsCall::open, on_file)) {
    errno = g_fault.fault.error;
    return -1;
  }
  int fd = below().open(path, flags, mode);
  // An empty path needs no list, since on_fault_file then accepts every descriptor.
  if (fd >= 0 && on_file && !g_fault.fault.path.empty()) g_fault.descriptors.push_back(fd);
  return fd;
}
int fault_close(int fd) {
  // The hit is decided before the erase, which would make the descriptor look foreign. The erase
  // itself is needed because the system reuses descriptor numbers, and a later file could
  // otherwise be taken for the fault's file.
  const bool hit_now = hit(OsCall::close, on_fault_file(fd));
  std::erase(g_fault.descriptors, fd);
  int result = below().close(fd);  // a failed close still lets the descriptor go
  if (!hit_now) return result;
  errno = g_fault.fault.error;
  return -1;
}
ssize_t fault_read(int fd, void* buffer, std::size_t count) {
  // shortens runs only on a hit. When it lowers count, the condition is false and the real read
  // below runs with the smaller count.
  if (hit(OsCall::read, on_fault_file(fd)) && !shortens(count)) {
    errno = g_fault.fault.error;
    return -1;
  }
  return below().read(fd, buffer, count);
}
ssize_t fault_write(int fd, const void* buffer, std::size_t count) {
  if (hit(OsCall::write, on_fault_file(fd)) && !shortens(count)) {
    errno = g_fault.fault.error;
    return -1;
  }
  return below().write(fd, buffer, count);
}
ssize_t fault_pread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (hit(OsCall::pread, on_fault_file(fd)) && !shortens(count)) {
    errno = g_fault.fault.error;
    return -1;
  }
  return below().pread(fd, buffer, count, offset);
}
ssize_t fault_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (hit(OsCall::pwrite, on_fault_file(fd)) && !shortens(count)) {
    errno = g_fault.fault.error;
    return -1;
  }
  return below().pwrite(fd, buffer, count, offset);
}
// The calls that neither move bytes nor open: hit, they fail.
#define VARO_FAULT_CALL(name, kind, on_file, fails, call) \
  if (hit(OsCall::kind, on_file)) {                        \
    errno = g_fault.fault.error;                           \
    return fails;                                          \
  }                                                        \
  return call
// The macro returns from the function on both paths, and the call below is evaluated only when the
// fault does not hit.
int fault_fcntl_lock(int fd, int command, struct flock* lock) {
  VARO_FAULT_CALL(fcntl_lock, fcntl_lock, on_fault_file(fd), -1, below().fcntl_lock(fd, command, lock));
}
int fault_fstat(int fd, struct stat* status) {
  VARO_FAULT_CALL(fstat, fstat, on_fault_file(fd), -1, below().fstat(fd, status));
}
int fault_ftruncate(int fd, off_t length) {
  VARO_FAULT_CALL(ftruncate, ftruncate, on_fault_file(fd), -1, below().ftruncate(fd, length));
}
int fault_rename(const char* from, const char* to) {
  // The two names are joined into one condition, so a rename that matches on both sides is still
  // counted once.
  VARO_FAULT_CALL(rename, rename, names_fault_file(from) || names_fault_file(to), -1, below().rename(from, to));
}
int fault_unlink(const char* path) {
  VARO_FAULT_CALL(unlink, unlink, names_fault_file(path), -1, below().unlink(path));
}
#undef VARO_FAULT_CALL

}  // namespace

void set_os_fault(const OsFault& fault) {
  // When a fault is already installed, the saved table is kept. Taking g_calls again would make
  // the fault table its own lower table, and its wrappers would call themselves without end.
  if (g_calls != &g_fault.table) g_fault.below = g_calls;
  g_fault.fault = fault;
  g_fault.seen = 0;
  g_fault.hits = 0;
  g_fault.descriptors.clear();
  // The table below with the faulted calls replaced, and open and close
  // always, to know the file's descriptors.
  g_fault.table = *g_fault.below;
  // These wrappers go in whatever kind the fault has, because hit() compares the kind; entries not
  // replaced, such as lseek and stat, keep the lower table's functions.
  g_fault.table.open = fault_open;
  g_fault.table.close = fault_close;
  g_fault.table.read = fault_read;
  g_fault.table.write = fault_write;
  g_fault.table.pread = fault_pread;
  g_fault.table.pwrite = fault_pwrite;
  g_fault.table.fcntl_lock = fault_fcntl_lock;
  g_fault.table.fstat = fault_fstat;
  g_fault.table.ftruncate = fault_ftruncate;
  g_fault.table.rename = fault_rename;
  g_fault.table.unlink = fault_unlink;
  g_calls = &g_fault.table;
}

void clear_os_fault() {
  // A table installed over the fault since then is left in place. The counters are not reset, so a
  // test can still read them after clearing.
  if (g_calls == &g_fault.table) g_calls = g_fault.below;
  g_fault.below = nullptr;
}

long os_fault_hits() { return g_fault.hits; }
long os_fault_calls() { return g_fault.seen; }

int write_fully(int fd, const void* data, std::size_t count, bool stop_when_asked) {
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = os().write(fd, at, count);
    if (n < 0) {
      if (errno == EINTR && !(stop_when_asked && interrupt_requested())) continue;
      return errno;
    }
    // A zero result would leave count unchanged and the loop would never end. A request for zero
    // bytes never gets here and returns 0 without a write.
    if (n == 0) return ENOSPC;
    // After a write of 4 out of 10 bytes, the next round starts at byte 4 with 6 left.
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace platform
