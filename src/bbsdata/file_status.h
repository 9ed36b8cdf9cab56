// How a BBS file operation ended: done, or what went wrong with which file.
// Nothing below the run shows or ends anything; the run turns a failure
// into its screen text and status.
#pragma once
#include <string>
#include <utility>

namespace bbsdata {

enum class FileFault {
  none,
  cannot_open,           // the file cannot be opened (or its path is too long)
  cannot_read,           // a read the host refused, or a length it could not give
  cannot_write,          // a write the host refused, also after a reopen
  interrupted,           // a signal ended the wait for another process's lock
  no_conference_record,  // the conference's record is not in MCONF.DAT
  no_system_file,        // the board directory has no system file
  no_mwork_directory,    // the board directory has no MWORK directory
  no_system_record,      // the system file holds no record
};

struct [[nodiscard]] FileStatus {
  FileFault fault = FileFault::none;
  std::string path;  // as shown: the BBS path, upper-cased where the file's is
  int error = 0;     // the host's errno, 0 when none is known

  bool ok() const { return fault == FileFault::none; }
  static FileStatus success() { return {}; }
  static FileStatus failure(FileFault fault, std::string path, int error = 0) {
    return {fault, std::move(path), error};
  }
};

// A value that a BBS file operation gives when it succeeds.
template <typename T>
struct [[nodiscard]] FileResult {
  FileStatus status;
  T value{};

  bool ok() const { return status.ok(); }
};

}  // namespace bbsdata
