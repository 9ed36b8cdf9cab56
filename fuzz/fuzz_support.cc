/*
 * Prepares one process to run many fuzz inputs in a private directory. The first setup() makes the
 * directory and installs the exit, pause and output hooks; later calls only return the path. The
 * file helpers and InWorkDirectory call setup() themselves, so whichever runs first triggers it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/pause.h"

namespace fuzzing {

namespace {

// Kept apart from the static in setup(), which is destroyed before the atexit handler runs because
// its construction ends after the registration.
std::string g_directory;

void remove_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(g_directory, ignored);
}

void throw_ended(int status) { throw ProgramEnded{status}; }
void no_pause(unsigned) {}
void discard_output(const std::string&) {}

// In memory when the host has /dev/shm: the record-file target rewrites a
// board for every input.
std::string make_directory() {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    std::string pattern = std::string(base) + "/varofz.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  fail("cannot make a working directory");
}

}  // namespace

const std::string& setup() {
  static const std::string directory = [] {
    std::string dir = make_directory();
    g_directory = dir;
    std::atexit(remove_directory);
    platform::set_exit_handler(throw_ended);
    platform::set_pause_function(no_pause);
    platform::set_stdout_sink(discard_output);
    return dir;
  }();
  return directory;
}

InWorkDirectory::InWorkDirectory() : previous_(::open(".", O_RDONLY | O_DIRECTORY)) {
  if (previous_ < 0 || chdir(setup().c_str()) != 0) fail("cannot enter the working directory");
}

InWorkDirectory::~InWorkDirectory() {
  if (fchdir(previous_) != 0) fail("cannot return to the previous directory");
  ::close(previous_);
}

void write_file(const std::string& relative, const std::string& bytes) {
  std::string path = setup() + "/" + relative;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create a fuzz input file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 4 of 10 go, done is 4 and the next round offers
    // 6.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write a fuzz input file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void clear_directory() {
  std::error_code ignored;
  // Only the entries go; the directory itself stays, as the process may be standing in it.
  for (const auto& entry : std::filesystem::directory_iterator(setup(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort skips atexit handlers, so remove_directory does not run.
  std::abort();
}

}  // namespace fuzzing
