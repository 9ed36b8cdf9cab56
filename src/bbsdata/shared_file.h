// Shared access to the BBS's files while the BBS runs on other nodes: opens
// that retry while a file is busy, and transfers made under an exclusive
// byte-range lock that retry while another process holds a conflicting one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host_file.h"

namespace bbsdata {

// How a BBS file is opened: for reading only; for reading and writing, an
// existing file; or the same, creating a missing one (an existing file is
// never emptied). Others may use the file meanwhile (the host enforces no
// sharing modes): what protects the data are the byte-range locks taken
// around each transfer.
enum class OpenMode { read, read_write, create };

inline constexpr int kShareRetryCount = 60;
inline constexpr unsigned kShareRetryPauseMs = 1000;

// Whether byte-range locks work on the board's file system (the host's lock
// kind); false until detect_sharing runs, and while false no lock or unlock
// is ever issued.
bool sharing_available();
// Probes the board's directory once and sets the host's lock kind, which
// it returns: platform::LockKind::none when no byte-range lock works there
// (every transfer then goes unlocked; the caller says so).
// A file of the board known already (system_file) spares the probe when
// its file system was probed before.
platform::LockKind detect_sharing(const std::string& directory, const platform::FileIdentity& system_file = {});

// directory, a backslash unless it ends in one, then the name.
std::string join_path(const std::string& directory, const std::string& name);

// An open BBS file: the host file, and what its region locks need.
struct SharedStream {
  platform::HostFile file;
  // The errno of the last failed open or transfer, for messages.
  int last_error = 0;
  // The size of the records its region locks are taken for (0: none), so
  // that a wait for one can name the record.
  std::size_t record_size = 0;

  bool is_open() const { return file.is_open(); }
  void close();
};

// Opens with up to 60 attempts and a 1000 ms pause after each failure. A
// file that does not exist gives false at
// once, without a pause, and so does an error that waiting cannot cure (no
// permission, anything but a regular file at the name, a read-only or full
// file system) or a signal asking the run to stop. A file it creates is
// given the board's owner, group and mode (set_new_file_owner).
bool open_shared(SharedStream& stream, const std::string& path, OpenMode mode);

// The file whose owner, group and mode open_shared gives the files it
// creates: one of the board's own data files, looked at only when a file is
// created. None (nothing given) until set.
void set_new_file_owner(const std::string& model_path);
// The same for a file the run made itself below the board (its log or
// journal, when the start directory lies there): given the board's owner,
// group and mode, or reported. Nothing is done before the board is found.
void give_new_file_to_board(platform::HostFile& file, const std::string& path);
// A file open_shared created and could not give all of them: its path as
// opened, what it has, what the board's files have, and the host's errno.
struct CreatedFile {
  std::string path;
  platform::FileOwner has, wanted;
  int error = 0;
};
// Where such a file is reported; nothing is reported while none is set.
using CreatedFileReport = std::function<void(const CreatedFile& file)>;
void set_created_file_report(CreatedFileReport report);

// The file's length; -1 when it cannot be had (the errno in last_error).
std::int64_t file_length(SharedStream& stream);
// " (reason)" for the stream's last error, or nothing when none is known.
std::string reason_suffix(const SharedStream& stream);

// A lock another program holds, waited for: the events of one wait, told to
// the report set with set_lock_wait_report. A wait is one file's region; the
// rounds of a record transfer (and a posting's own tries) continue it, so
// that seconds counts from the wait's first pause. waiting comes before each
// pause (seconds: the pauses made so far, a second each); went_on when the
// lock was had after at least one pause; gave_up when the caller stopped
// trying and failed for the lock; interrupted when a signal ended the wait.
// An end's seconds are the whole wait's.
struct LockWaitEvent {
  enum class Kind { waiting, went_on, gave_up, interrupted };
  Kind kind = Kind::waiting;
  std::string host_path;        // the file as it is on disk
  std::int64_t start = 0;
  std::int64_t length = 0;      // 0: from start to the end of the file and beyond
  std::size_t record_size = 0;  // the file's record size; 0 for a text file
  int seconds = 0;
};
using LockWaitReport = std::function<void(const LockWaitEvent& event)>;
// Where the events go; none are told while none is set.
void set_lock_wait_report(LockWaitReport report);
// For a caller that tries a lock once and pauses itself between tries:
// before each pause, the region it is kept from; after the last pause,
// how the wait ended. Nothing is told for an end without a wait.
void lock_wait_pausing(const platform::HostFile& file, std::int64_t start, std::int64_t length,
                       std::size_t record_size = 0);
void lock_wait_ended(LockWaitEvent::Kind how);

// A lock of a host file's bytes with the retries of a record transfer and
// a lock kind of its own (for files outside the board); not held when it
// could not be had. A wait of another length takes attempts tries, and
// waiting(n) is told before the n-th pause (from 0), to say so; without it,
// the wait is told as LockWaitEvents (as a record transfer's waits are).
platform::RegionLock lock_with_retries(platform::HostFile& file, std::int64_t start, std::int64_t length,
                                      platform::LockKind kind, int attempts = kShareRetryCount,
                                      const std::function<void(int)>& waiting = {});

// How long a lock is waited for: retried as a record transfer retries
// (60 attempts a second apart), or tried once without a pause, by a writer
// that holds another lock and must not wait while it holds it.
enum class LockWait { retried, once };

// The kinds of lock, the order a posting takes them in and the waits are
// told at platform::RegionLock (platform/host_file.h).
//
// An exclusive lock of [start, start + length) of an open stream, as record
// transfers take one of exactly their own bytes: with up to 60 attempts a
// second apart (a signal asking the run to stop ends the wait), or one
// attempt, given up when the object goes. Nothing is locked while sharing
// is off or for an empty region, and the lock then counts as held.
// Move-only; a lock the host refuses to give up is reported (see
// platform::RegionLock) and leaves its errno in the stream's last_error.
class RegionLock {
 public:
  RegionLock() = default;
  RegionLock(SharedStream& stream, std::int64_t start, std::int64_t length, LockWait wait = LockWait::retried);
  // A lock from start to the end of the file and beyond, bytes not yet
  // written included: whoever wants to append behind start has to wait.
  static RegionLock onwards(SharedStream& stream, std::int64_t start, LockWait wait);

  bool held() const { return held_; }
  // Gives the lock up now; false when the host refused. A lock whose file
  // was closed meanwhile was given up by that close, and unlocks nothing.
  bool release();
  // Gives up the bytes before offset and keeps the rest; false when the
  // host refused (the lock is then as it was).
  bool release_before(std::int64_t offset);

 private:
  // host_length 0 reaches to the end of the file and beyond.
  void take(std::int64_t start, std::int64_t host_length, LockWait wait);
  SharedStream* stream_ = nullptr;
  platform::RegionLock lock_;
  bool held_ = false;
};

// One positioned transfer of count bytes at offset, made under a lock of
// [lock_start, lock_start + lock_length) taken as a RegionLock takes it
// (nothing locked for an empty region, as for a record the caller holds).
// locked is false when the lock could not be had, and nothing moved;
// otherwise count is the bytes moved, or -1, and error the host's errno.
struct Transferred {
  bool locked = false;
  long count = -1;
  int error = 0;
};
Transferred locked_read_at(SharedStream& stream, std::int64_t lock_start, std::int64_t lock_length, void* buffer,
                           std::size_t count, std::int64_t offset);
Transferred locked_write_at(SharedStream& stream, std::int64_t lock_start, std::int64_t lock_length,
                            const void* buffer, std::size_t count, std::int64_t offset);

}  // namespace bbsdata
