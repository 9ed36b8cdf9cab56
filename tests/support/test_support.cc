/*
 * Forks children to run programs or function bodies and collects their output and exit status,
 * beside small helpers for temporary directories and whole files. A parent gives the child the
 * write end of a pipe, closes its own copy, then hands the read end and the pid to
 * collect_and_wait. That order matters, because the read ends only when no process holds the write
 * end open.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "varo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A directory left without owner write permission would block the removal of its entries; the
  // error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), directory).string()] = read_file(entry.path().string());
  return files;
}

void make_directory(const std::string& path) { std::filesystem::create_directories(path); }

void exec_in(const std::vector<std::string>& argv, const std::string& directory) {
  if (chdir(directory.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& directory) {
  return run_process_with_stdout(argv, directory, StdoutTarget::captured);
}

ProcessResult run_process_with_stdout(const std::vector<std::string>& argv, const std::string& directory,
                                      StdoutTarget target) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // The guard keeps a standard descriptor open if /dev/null landed on one.
    if (null_fd > 2) close(null_fd);
    dup2(pipe_fds[1], 2);
    if (target == StdoutTarget::captured) dup2(pipe_fds[1], 1);
    if (target == StdoutTarget::full_device) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
      close(full);
    }
    if (target == StdoutTarget::closed) close(1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    exec_in(argv, directory);
  }
  close(pipe_fds[1]);
  return collect_and_wait(pipe_fds[0], pid);
}

ProcessResult run_in_child(const std::function<int()>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // Unlike _exit, this flushes stdio, so text body left buffered still reaches the pipe.
    std::exit(body());
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return {};
  }
  return collect_and_wait(out[0], pid);
}

// The pointers hold only while args and its strings stay unchanged.
std::vector<char*> main_argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Reading comes before waiting, since a child that fills the pipe would block and never exit.
// Death by SIGKILL (9) gives status 137.
ProcessResult collect_and_wait(int fd, pid_t pid) {
  ProcessResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
