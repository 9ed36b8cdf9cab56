// Helpers shared by the tests: temporary directories, whole files, and
// running the real binaries as processes.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os_calls.h"

namespace testing_support {

// The host's system calls with some replaced: change edits a copy, made
// once for each place that asks and kept for the process (set_os_calls
// keeps a table by pointer).
template <typename Change>
const platform::OsCalls& host_calls_with(Change change) {
  static const platform::OsCalls calls = [change] {
    platform::OsCalls copy = platform::host_os_calls();
    change(copy);
    return copy;
  }();
  return calls;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Every regular file below the directory, by its path relative to it, with
// its bytes.
std::map<std::string, std::string> snapshot(const std::string& directory);
void make_directory(const std::string& path);

struct ProcessResult {
  int status = -1;      // exit status, or 128 + signal
  std::string output;   // standard output and standard error together
};

// In a forked child: changes to the directory and executes argv; never
// returns (status 126 or 127 when that fails).
[[noreturn]] void exec_in(const std::vector<std::string>& argv, const std::string& directory);

// Reads the descriptor to its end (then closes it) and waits for the
// process: its output and its status.
ProcessResult collect_and_wait(int fd, pid_t pid);

// Runs body in a forked child, its standard output and error captured
// together, standard input from /dev/null, and waits for it: the child ends
// with the status body returns, unless body ends the process itself.
ProcessResult run_in_child(const std::function<int()>& body);

// The arguments as a main function takes them: pointers into args, then a
// null pointer.
std::vector<char*> main_argv(std::vector<std::string>& args);

// Runs argv[0] with the arguments in the directory, standard input from
// /dev/null, and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& directory);

// The same with standard output elsewhere: captured with standard error,
// on /dev/full (every write fails with ENOSPC), or closed. The output of
// the result is then standard error alone.
enum class StdoutTarget { captured, full_device, closed };
ProcessResult run_process_with_stdout(const std::vector<std::string>& argv, const std::string& directory,
                                      StdoutTarget target);

}  // namespace testing_support
