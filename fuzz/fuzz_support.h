// What every fuzz target shares: a private working directory, the program's
// endings turned into an exception so that one process can try many inputs,
// no pauses between retries, and standard output thrown away.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Thrown in place of ending the process.
struct ProgramEnded {
  int status;
};

// Once per process: makes the working directory (short enough
// for the BBS's 80-character paths) and installs the seams. Returns the
// directory.
const std::string& setup();

// The program reads its files from the current directory; libFuzzer reads
// seeds and writes crash files relative to its own. One input runs in the
// working directory and the old one comes back after it.
class InWorkDirectory {
 public:
  InWorkDirectory();
  ~InWorkDirectory();
  InWorkDirectory(const InWorkDirectory&) = delete;
  InWorkDirectory& operator=(const InWorkDirectory&) = delete;

 private:
  int previous_;
};

// Writes bytes to a file below the working directory (a relative path).
void write_file(const std::string& relative, const std::string& bytes);
// Removes everything below the working directory.
void clear_directory();

// A stop that libFuzzer reports as a crash, with the reason on stderr.
[[noreturn]] void fail(const char* what);

}  // namespace fuzzing
