// One object per BBS record file: the open stream, the path it was opened
// by (upper-cased) and a buffer holding one record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/file_status.h"
#include "bbsdata/record_fields.h"
#include "bbsdata/shared_file.h"

namespace bbsdata {

inline constexpr std::size_t kRecordPathCapacity = 80;

// A record read: found is false when the record is absent (the buffer is
// then left as it was); a status that is not ok ends the run.
struct [[nodiscard]] RecordRead {
  FileStatus status;
  bool found = false;
};

class RecordFile {
 public:
  explicit RecordFile(std::size_t record_size) : record(record_size, 0) {}

  // Opens (closing first when open), creating a missing file empty. A file
  // that can be opened neither way, or a path longer than 80 characters,
  // gives cannot_open with the path.
  FileStatus open(const std::string& full_path);
  // Opens a file that stands at the name, as open opens it, but with one
  // try, never creating one and giving no reason: false (the object
  // closed) when it could not be opened. A caller that needs the reason
  // opens with open.
  bool open_if_there(const std::string& full_path);
  // Names the file to open as open does at its first transfer, hold or
  // count (none may come: nothing is opened then); a failure of that open
  // is that call's. Until then the object is not open.
  void open_when_needed(const std::string& full_path);
  // Record n (from 1) into the buffer. Not found when the record is absent:
  // n below 1, or the record lies wholly or partly beyond the end of the
  // file. A read the host refuses twice (the second time on a reopened
  // file) gives cannot_read with the reason's errno. A region locked by
  // another process is waited for in rounds of 60 attempts, the file
  // reopened between rounds; a signal during the wait gives interrupted.
  RecordRead read_record(std::int32_t n);
  // The buffer as record n; n = count + 1 appends. A write the host refuses
  // (disk full, file too large, read-only) is tried once more on a reopened
  // file and then gives cannot_write with the reason's errno. A file
  // opened read-only writes nothing and succeeds.
  FileStatus write_record(std::int32_t n);
  // Closes the file; a record held is given up by the close (no unlock
  // of its own).
  void close();
  // Locks record n for longer than one transfer: until release_record, the
  // record's own transfers take no lock of their own (they would give the
  // held one up). Waited for in rounds as a transfer is. A reopen of the
  // file (after a failed transfer) gives the hold up and takes it again
  // with one try: had by another process meanwhile, the record may have
  // changed under the caller's buffer, and the transfer fails instead.
  FileStatus hold_record(std::int32_t n);
  // The same with one try and no pause, for a caller that holds another
  // lock: false when another process holds the record (nothing is held
  // then). Not open, or n below 1: true, with nothing held.
  bool try_hold_record(std::int32_t n);
  void release_record();
  // Records from index first (0 for record 1), at most count of them, read
  // with one transfer under one lock of their bytes (the locks of the
  // records it holds, taken together), for a reader that looks at many: the
  // whole records read go to bytes (fewer when the file is shorter).
  // locked: the lock could not be had within the retries.
  enum class RunRead { read, locked, failed };
  RunRead read_run(std::int64_t first, std::int64_t count, std::vector<std::uint8_t>& bytes);
  // Records read in one run at most.
  static constexpr std::int64_t kRecordsPerRun = 256;
  // Whole records in the file; 0 when not open. A length the host cannot
  // give is cannot_read: it is no empty file, and a header appended after
  // "no records" would overwrite the first one.
  FileResult<std::int32_t> record_count();

  Bytes bytes() { return Bytes(record); }
  ConstBytes bytes() const { return ConstBytes(record); }
  std::size_t record_size() const { return record.size(); }

  bool is_open = false;
  // For a run that only looks: the file is opened for reading only and
  // never created (a missing one cannot be opened), and nothing is written.
  bool read_only = false;
  SharedStream stream;
  std::string path;                  // upper-cased, at most kRecordPathCapacity
  // The current record. A read that finds its record puts it in a buffer
  // of its own: a view of the bytes taken before the read is not the record
  // after it.
  std::vector<std::uint8_t> record;

 private:
  enum class Transfer { done, absent, locked_out, failed };
  Transfer transfer(std::int32_t n, bool write);
  // Opens the file again after a failed transfer; a record held before is
  // held again or the reopen fails with lost_fault.
  FileStatus reopen(FileFault lost_fault);
  FileStatus interrupted() const { return FileStatus::failure(FileFault::interrupted, path); }
  bool is_held(std::int64_t start) const { return held_record_ != 0 && start == held_start(); }
  std::int64_t held_start() const { return static_cast<std::int64_t>(held_record_ - 1) * static_cast<std::int64_t>(record.size()); }
  std::vector<std::uint8_t> scratch_;
  std::int32_t held_record_ = 0;
  RegionLock held_lock_;
  bool open_due_ = false;  // open_when_needed named the path
  FileStatus open_if_due();
};

}  // namespace bbsdata
