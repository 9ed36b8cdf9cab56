// Another process holding an exclusive byte-range lock on a file, for the
// lock tests: forked, it takes the lock (an OFD lock, as dosemu2 takes it, or
// a classic fcntl lock, as DOSBox-X does) and keeps it until told to let go
// or until its time is up.
// A pause seam that counts the program's pauses can release it after the
// n-th pause, so that a test decides exactly how long the file stays busy.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/pause.h"

namespace testing_support {

class LockHolder {
 public:
  enum class Kind { ofd, classic };

  // length 0: from start to the end of the file and beyond. hold_ms below
  // 0: until release or the object goes; otherwise at most that long.
  LockHolder(const std::string& path, off_t start, off_t length, Kind kind = Kind::ofd, int hold_ms = -1) {
    // Close-on-exec: a program the test starts later must not keep the
    // holder's pipes open.
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own descriptors: one shared with the test would share its
      // open file description, and with it the test's own OFD locks.
      for (int other = 3; other < 1024; ++other)
        if (other != ready[1] && other != go[0]) ::close(other);
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = length;
      char ok = fd >= 0 && fcntl(fd, kind == Kind::ofd ? F_OFD_SETLK : F_SETLK, &lock) == 0 ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) _exit(1);
      pollfd wait_for{go[0], POLLIN, 0};
      while (::poll(&wait_for, 1, hold_ms) < 0) {
      }
      _exit(0);  // the lock goes with the process
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char ok = '0';
    if (::read(ready[0], &ok, 1) != 1) ok = '0';
    ::close(ready[0]);
    locked_ = ok == '1';
  }
  // An OFD lock held for at most hold_ms.
  LockHolder(const std::string& path, off_t start, off_t length, int hold_ms)
      : LockHolder(path, start, length, Kind::ofd, hold_ms) {}
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  // Lets go of the lock and waits until the process has ended.
  void release() {
    if (pid_ <= 0) return;
    ::close(go_);  // the holder sees its pipe end: no other process has it open
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool locked_ = false;
};

// Counts pauses instead of sleeping; releases the holder after the given
// number of them.
struct PauseCounter {
  static inline int pauses = 0;
  static inline int release_after = 0;
  static inline LockHolder* holder = nullptr;
  static void pause(unsigned milliseconds) {
    last_ms = milliseconds;
    ++pauses;
    if (holder != nullptr && pauses == release_after) holder->release();
  }
  static inline unsigned last_ms = 0;
  // Installs the counter; with a holder, it lets go after n pauses.
  static void install(LockHolder* release_holder = nullptr, int n = 0) {
    pauses = 0;
    last_ms = 0;
    holder = release_holder;
    release_after = n;
    platform::set_pause_function(pause);
  }
};

}  // namespace testing_support
