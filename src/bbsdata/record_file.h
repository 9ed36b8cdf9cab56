// One object per BBS record file: the open stream, the path it was opened
// by (upper-cased) and a buffer holding one record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_fields.h"
#include "bbsdata/shared_file.h"

namespace bbs {

// Called with the text to show when a BBS file cannot be opened or written;
// ends the run with status 1. The board gives its files the driver's.
using FatalHook = void (*)(const std::string& text);
// Ends the run with status 1 and shows nothing: what a file has before it
// belongs to a board.
void end_without_a_word(const std::string& text);

inline constexpr std::size_t kRecordPathCapacity = 80;

class RecordFile {
 public:
  explicit RecordFile(std::size_t record_size) : record(record_size, 0) {}

  // Opens (closing first when open), creating a missing file empty. A file
  // that can be opened neither way, or a path longer than 80 characters,
  // ends the run through fatal_hook with "Unable to open: " and the path.
  void open(const std::string& full_path);
  // Record n (from 1) into the buffer. False when the record is absent: n
  // below 1, or the record lies wholly or partly beyond the end of the file
  // (the buffer is then left as it was). A region locked by another process
  // is waited for in rounds of 60 attempts, the file reopened between rounds.
  bool read_record(std::int32_t n);
  // The buffer as record n; n = count + 1 appends. A write the host refuses
  // (disk full, file too large, read-only) is tried once more on a reopened
  // file and then ends the run through fatal_hook.
  bool write_record(std::int32_t n);
  // The same write, but a refused one gives false (the reason in
  // stream.last_error) and the run goes on, for a caller that must undo
  // what it did before it stops.
  bool try_write_record(std::int32_t n);
  void close();
  // Locks record n for longer than one transfer: until release_record, the
  // record's own transfers take no lock of their own (they would give the
  // held one up). Waited for in rounds as a transfer is. A reopen of the
  // file (after a failed transfer) takes the hold again.
  void hold_record(std::int32_t n);
  void release_record();
  // Whole records in the file; 0 when not open.
  std::int32_t record_count();

  Bytes bytes() { return Bytes(record); }
  ConstBytes bytes() const { return ConstBytes(record); }
  std::size_t record_size() const { return record.size(); }

  bool is_open = false;
  // For a run that only looks: the file is opened for reading only and
  // never created (a missing one cannot be opened), and nothing is written.
  bool read_only = false;
  FatalHook fatal_hook = end_without_a_word;
  SharedStream stream;
  std::string path;                  // upper-cased, at most kRecordPathCapacity
  std::vector<std::uint8_t> record;  // the current record

 private:
  enum class Transfer { done, absent, locked_out, failed };
  Transfer transfer(std::int32_t n, bool write);
  void reopen();
  bool is_held(std::int64_t start) const { return held_record_ != 0 && start == held_start(); }
  std::int64_t held_start() const { return static_cast<std::int64_t>(held_record_ - 1) * static_cast<std::int64_t>(record.size()); }
  std::vector<std::uint8_t> scratch_;
  std::int32_t held_record_ = 0;
  RegionLock held_lock_;
};

}  // namespace bbs
