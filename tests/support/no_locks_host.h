// A host whose file system gives no byte-range lock, as a share mounted
// without locks does: every fcntl lock request fails (EINVAL or ENOLCK).
// A program's main runs on it in a child process; the child marks the
// first write to a file below the board on standard error, so that a test
// can place what the program said before it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/console.h"
#include "platform/os_calls.h"
#include "test_support.h"

namespace no_locks_host {

inline constexpr const char* kFirstWriteMark = "[first write to the board]\n";

struct State {
  int lock_errno = ENOLCK;
  std::string board;  // canonical host path
  bool board_written = false;
};
inline State& state() {
  static State s;
  return s;
}

inline int no_lock(int, int, struct flock*) {
  errno = state().lock_errno;
  return -1;
}
inline void mark_board_write(int fd) {
  if (state().board_written) return;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).rfind(state().board + "/", 0) != 0) return;
  state().board_written = true;
  if (::write(2, kFirstWriteMark, std::char_traits<char>::length(kFirstWriteMark)) < 0) _exit(125);
}
inline ssize_t marked_write(int fd, const void* bytes, std::size_t count) {
  mark_board_write(fd);
  return platform::host_os_calls().write(fd, bytes, count);
}
inline ssize_t marked_pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  mark_board_write(fd);
  return platform::host_os_calls().pwrite(fd, bytes, count, offset);
}
inline int marked_ftruncate(int fd, off_t length) {
  mark_board_write(fd);
  return platform::host_os_calls().ftruncate(fd, length);
}

// Runs main(args) in a child process in directory, on that host, standard
// output and error captured together, standard input from /dev/null; main
// ends the process (its result, when it returns one, is the status).
template <typename Main>
testing_support::ProcessResult run(Main main, std::vector<std::string> args, const std::string& directory,
                                   const std::string& board, int lock_errno, bool terminal = false) {
  const platform::OsCalls& calls = testing_support::host_calls_with([](platform::OsCalls& c) {
    c.fcntl_lock = no_lock;
    c.write = marked_write;
    c.pwrite = marked_pwrite;
    c.ftruncate = marked_ftruncate;
  });
  return testing_support::run_in_child([&]() -> int {
    if (::chdir(directory.c_str()) != 0) _exit(126);
    state().lock_errno = lock_errno;
    state().board = std::filesystem::canonical(board).string();
    platform::set_os_calls(&calls);
    platform::console_set_terminal(terminal);
    std::vector<char*> argv = testing_support::main_argv(args);
    if constexpr (std::is_void_v<decltype(main(0, argv.data()))>) {
      main(static_cast<int>(args.size()), argv.data());
      return 0;
    } else {
      return main(static_cast<int>(args.size()), argv.data());
    }
  });
}

}  // namespace no_locks_host
