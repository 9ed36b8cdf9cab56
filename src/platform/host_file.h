// Unbuffered files with positioned transfers and byte-range locks. This is
// the only place that opens, reads, writes and locks BBS files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// lasting: an error that waiting cannot cure (no permission, a directory, a
// read-only or full file system, anything but a regular file at the name);
// other: anything else, worth another try.
enum class OpenError { none, not_found, path_not_found, lasting, other };
// What a name stands for once opened.
enum class FileKind { regular, directory, fifo, socket, character_device, block_device, other };

// Beside the host's errno values, the error numbers that results carry
// (OpenedFile, bbsdata::FileStatus, a stream's last error) take the program's
// own for what an open refused at a name: something other than a regular
// file (its kind in the number; a directory is the host's EISDIR), and a
// symlink to nothing (nothing is ever created through one). error_text
// names them as it names the host's.
int not_regular_error(FileKind kind);
inline constexpr int kDanglingLinkError = 0x10100;
// Owner, group and permission bits of a file.
struct FileOwner {
  bool known = false;
  std::uint32_t uid = 0, gid = 0, mode = 0;  // mode: the permission bits alone
  bool same_as(const FileOwner& other) const {
    return known && other.known && uid == other.uid && gid == other.gid && mode == other.mode;
  }
};
// Device and inode: two names of one file have the same identity.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool known = false;
  bool same_as(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};
enum class LockResult { locked, conflict, failed };
// Which fcntl lock the host gives on the board's file system.
enum class LockKind { none, ofd, classic };

struct OpenedFile;
class RegionLock;

class HostFile {
 public:
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  ~HostFile();

  // Opens for reading and writing (the path is resolved first). With create,
  // a missing file is created empty (never truncated), and the result says
  // it was. Only a regular file is opened, and an open never blocks: a
  // FIFO, device, directory or socket at the name (also at the end of a
  // symlink) is refused at once, and so is a symlink to nothing.
  static OpenedFile open(const std::string& path, bool create);
  // Opens read-only, as open does; locks on such a file are shared read locks.
  static OpenedFile open_read_only(const std::string& path);
  // Opens a file of the user's for reading only without ever blocking: a
  // FIFO or a device opens at once, so that facts() can refuse it. A symlink
  // is followed as any reader follows it.
  static OpenedFile open_input(const std::string& path);
  // Opens the entry at exactly this host path (no case variant, never
  // through a symlink, never blocking on a FIFO or a device): for the
  // program's own names, which must not lead anywhere else. Read-only
  // unless for_writing.
  static OpenedFile open_entry(const std::string& host_path, bool for_writing);
  // The same for writing, created empty (mode 0666 less the umask) when
  // nothing stands at the name; an entry that stands there is opened as
  // open_entry opens it.
  static OpenedFile create_entry(const std::string& host_path);
  // The same, but only where nothing stands at the name (O_EXCL): an
  // entry there, a symlink to nothing included, is EEXIST and not opened.
  // One call where a look and a create_entry would be two.
  static OpenedFile create_new_entry(const std::string& host_path);

  bool is_open() const { return fd_ >= 0; }
  // Number of bytes transferred, or -1 on error. Loops over short transfers
  // and EINTR; a short count means end of file (read) or an error (write).
  long read_at(void* buffer, std::size_t count, std::int64_t offset);
  long write_at(const void* buffer, std::size_t count, std::int64_t offset);
  // One positioned read (made again when a signal interrupts it): what the
  // host gives at once, 0 at the end of the file, -1 on error.
  long read_some_at(void* buffer, std::size_t count, std::int64_t offset);
  // The offset of the file's end (its length, for a regular file) through
  // lseek, which costs less than fstat; -1 on error. Transfers are
  // positioned: the file offset it moves is never used. Until the file is
  // first locked, written or cut, the length its open saw stands (no lock
  // held, the end may move at any moment either way).
  std::int64_t end_offset();
  // Taken when the file was opened as a regular file; otherwise through fstat.
  FileIdentity identity() const;
  // Owner, group and mode through fstat; known is false when the host
  // could not tell.
  FileOwner owner() const;
  // The same as the open's own check saw them (a regular file); unknown
  // otherwise.
  const FileOwner& owner_at_open() const { return owner_at_open_; }
  // Gives the file the owner, group and permission bits, as far as the
  // process may (a group it belongs to, its own files' modes); false
  // (errno set) when any of them could not be set.
  bool give_to(const FileOwner& wanted);
  // Kind, identity and length from one fstat; known is false (errno set)
  // when the host could not tell.
  struct Facts {
    bool known = false;
    FileKind kind = FileKind::other;
    FileIdentity identity;
    std::int64_t size = -1;
  };
  Facts facts() const;
  // Cuts the file to the length; false (errno set) when the host refuses.
  bool truncate(std::int64_t length);
  // Exclusive (shared on a read-only file), non-blocking lock of
  // [start, start + length) of the kind given (the board's is lock_kind()).
  // A conflict with another process is reported at once. Taken and given
  // up through RegionLock, which gives them up itself.
  LockResult lock(std::int64_t start, std::int64_t length, LockKind kind);
  // False (errno set) when the host refused to give the lock up.
  bool unlock(std::int64_t start, std::int64_t length, LockKind kind);
  // Closes the file. The close gives up every lock held on it (an OFD lock
  // goes with the last close of its open file, a classic one with any close
  // of the file by the process), so the RegionLocks taken through it count
  // as given up: none of them unlocks anything later, where the descriptor's
  // number may belong to another file by then. A caller that lets a lock go
  // just before the file closes saves the unlock by closing with it held.
  void close();
  // The path it was opened by, for messages.
  const std::string& path() const { return path_; }

 private:
  friend LockKind detect_lock_kind(const HostFile& file);
  friend LockKind detect_lock_kind_locking(HostFile& file, std::int64_t start, std::int64_t length,
                                           RegionLock& taken);
  friend class RegionLock;
  static OpenedFile open_with(const std::string& path, int flags, bool read_only, bool regular_only);
  static OpenedFile create_with(const std::string& host_path, int extra_flags);
  // The locks taken through this file and not yet given up: their list, so
  // that a close or a move of the file reaches each of them.
  void take_locks_of(HostFile& other);
  void forget_locks();
  RegionLock* locks_ = nullptr;
  int fd_ = -1;
  bool read_only_ = false;
  // Known from the open's own check, or from facts(): an open file keeps
  // its identity.
  mutable FileIdentity identity_;
  FileOwner owner_at_open_;
  // The length the open saw, while it stands (see end_offset); -1 after.
  std::int64_t size_at_open_ = -1;
  std::string path_;
};

// An open's result: the file, open unless the open failed, and then why: the
// error tells a missing file apart from a missing directory and every other
// cause, and error_number is the host's errno.
struct OpenedFile {
  HostFile file;
  OpenError error = OpenError::none;
  int error_number = 0;
  bool created = false;  // this open made the file
  std::int64_t size = -1;  // the length when it opened (a regular file)

  bool ok() const { return file.is_open(); }
};

// Byte-range locks: which, in what order, how long they are waited for.
//
// Kind. The board's DOS programs lock with the DOS lock call, which the
// emulators map onto fcntl locks (dosemu2 onto OFD locks, DOSBox-X onto
// classic ones); on Linux the two kinds conflict with each other, so either
// keeps VARO and a node apart. OFD locks (F_OFD_SETLK) come first: they
// belong to the open file, so closing another descriptor of the same file
// leaves them in place, and two open files of one process conflict as two
// processes do. Classic locks (F_SETLK) belong to the process: any close of
// the file gives all of them up, and the process never conflicts with
// itself; they are taken only where the host refuses OFD locks (EINVAL, a
// kernel without them). flock() is never used: it locks whole files, and
// neither the emulators nor the DOS programs see it. detect_lock_kind
// finds the kind once per file system. Every lock is exclusive (shared on
// a file open for reading only) and never blocks: a conflict comes back at
// once, and the caller decides whether and how long to wait.
//
// Order. A posting takes its locks in one order, and all of them before it
// writes a byte: the conference's record of MCONF.DAT, the record of its
// coming header in M%04d.HDR, then the whole of M%04d.TXT from its first
// byte onwards, its end and the bytes before it in one lock (posting/
// tribbs_message_base.cc tells the walk;
// tests/lock_order_test.cc plays a node that wants them the other way
// round). Only the first is waited for, with nothing else held; while it
// is held every other lock is tried once, and a busy one makes the posting
// let go of everything, pause a second holding nothing and start again. So
// VARO never waits for a lock while it holds one of the board's, and can
// deadlock neither with a node nor with another run. varo-check holds the
// conference record in the same way while it reads the conference's
// header and text files, and tries them once each (tools/check_command.cc). The sender's, the
// recipient's and the system record are raised after the posting, one at
// a time, each held from its read to its write. The run's turn (a lock on
// VARO.CFG far beyond its end, or on varo.lck) is held until the run ends;
// only VARO runs take it, and a run waits for it holding nothing else.
//
// Waits. A lock is tried up to 60 times, a second apart
// (bbsdata::kShareRetryCount, kShareRetryPauseMs); record transfers wait in
// such rounds until the record is free, while a text file and the letter
// give up after one round (as an open of a busy file does), and a run
// waits up to an hour for its turn. Every pause goes through pause_ms
// (platform/pause.h), the seam that tests count or shorten, and a signal
// asking the run to stop ends a wait at its next try. A wait is told as
// bbsdata::LockWaitEvents, which the run says after 2 s of waiting, again
// every 30 s, and when the wait ends.
//
// No locks. Where no byte-range lock works on the board's file system (a
// share mounted without them) the lock kind is none: nothing is locked, a
// RegionLock counts as had at once, every transfer goes unlocked, and the
// run says so before its first write to the board, as the BBS must not
// run meanwhile. A text that a failed posting left behind is then not cut
// back: nothing proves that no one else appended behind it.

// Where a lock that the host refused to give up is reported: one line that
// says which bytes of which file, and why. The run sets its log; nothing is
// reported while none is set.
using LockReleaseReport = std::function<void(const std::string& line)>;
void set_lock_release_report(LockReleaseReport report);

// A lock of [start, start + length) of an open file, tried once and given
// up when the object goes (or by release; a refusal is reported), or by the
// close of its file, whichever comes first: a lock whose file was closed
// (or destroyed) is no longer held and unlocks nothing. A file that moves
// takes its locks with it. Move-only. With the lock kind none nothing is
// locked and the lock counts as had.
class RegionLock {
 public:
  RegionLock() = default;
  RegionLock(HostFile& file, std::int64_t start, std::int64_t length, LockKind kind);
  // A lock of the region already had on the file, given up as any other.
  static RegionLock already_had(HostFile& file, std::int64_t start, std::int64_t length, LockKind kind);
  RegionLock(RegionLock&& other) noexcept;
  RegionLock& operator=(RegionLock&& other) noexcept;
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  ~RegionLock() { release(); }

  LockResult result() const { return result_; }
  bool held() const { return result_ == LockResult::locked; }
  // Gives the lock up now; false (errno set) when the host refused, and the
  // lock is then not tried again.
  bool release();
  // Gives up the bytes before offset (start < offset < its end), keeping
  // the rest held; a lock to the end of the file and beyond stays so. False
  // (errno set) when the host refused; the lock is then as it was.
  bool release_before(std::int64_t offset);

 private:
  friend class HostFile;
  void attach(HostFile& file);
  void detach();
  // Takes the moved-from lock's region, state and place in its file's list.
  void take_place_of(RegionLock& other) noexcept;
  HostFile* file_ = nullptr;  // set while a host lock is to be given up
  RegionLock* next_ = nullptr;  // the file's other locks
  RegionLock* previous_ = nullptr;
  std::int64_t start_ = 0, length_ = 0;
  LockKind kind_ = LockKind::none;
  LockResult result_ = LockResult::failed;
};

// Finds out whether byte-range locks work on the file system of the given
// existing file or directory: OFD locks first, classic fcntl locks where OFD
// locks are missing, none when neither works. A kind found on an open file
// holds for its whole file system (its device) for the rest of the run:
// once found, it is not probed again there. None is never taken as found:
// a probe that failed is made again.
LockKind detect_lock_kind(const std::string& path);
// The same, known without a call when a file of that file system (known)
// was probed already.
LockKind detect_lock_kind(const std::string& path, const FileIdentity& known);
// The same for a file already open (no second open).
LockKind detect_lock_kind(const HostFile& file);
// The same for a file the caller is about to lock: where the kind is not
// known yet, the lock of [start, start + length) is itself the probe (one
// call instead of a probe and the lock). taken holds that lock when it was
// had; when it was not (another process holds the region, or the kind was
// known already), taken holds nothing and the caller locks as usual.
LockKind detect_lock_kind_locking(HostFile& file, std::int64_t start, std::int64_t length, RegionLock& taken);
void set_lock_kind(LockKind kind);
LockKind lock_kind();
// What a run sets up on the host as it goes (the board's lock kind, the
// drive map, the directories resolved so far) back to how a process
// starts, so that every run of a process begins afresh.
void forget_run_host_state();

// The identity of the file a path names (resolved first, symlinks followed);
// unknown when it does not exist. The kept file's, opened by this path, is
// known from its open.
FileIdentity identity_of(const std::string& path);
// The same, the path resolved on the way (as resolve_path resolves it, the
// host path to resolved): the resolution's own look tells the identity
// when it saw no symlink, otherwise one stat does.
FileIdentity resolve_with_identity(const std::string& path, std::string& resolved);
// The same for its owner, group and mode.
FileOwner owner_of(const std::string& path);
// The length of the regular file a path names (resolved first, symlinks
// followed), from one stat; -1 when nothing is there, the host cannot tell,
// or what is there is no regular file.
std::int64_t regular_file_length(const std::string& path);
// Kind, identity, owner and length of what a path names (resolved first,
// symlinks followed), from one stat; known is false when nothing is there
// or the host cannot tell.
struct PathFacts {
  bool known = false;
  FileKind kind = FileKind::other;
  FileIdentity identity;
  FileOwner owner;
  std::int64_t size = -1;
};
PathFacts facts_of(const std::string& path);
// "a directory", "a FIFO", ... for messages.
const char* kind_text(FileKind kind);
// The host's text for an errno value ("No space left on device").
std::string error_text(int error_number);

// Whole-file helpers for the program's own files in the start directory and
// the user's lists: a regular file only, opened as HostFile::open opens.
// A file larger than max_size bytes (when not negative) is not read;
// false, errno set (EFBIG for a file too large), on any failure.
bool read_whole_file(const std::string& path, std::string& bytes, std::int64_t max_size = -1);
// Standard input read to its end, for a letter piped or redirected in. A
// terminal is not read: nobody types a letter into a run that draws its
// screen there. error is the errno of a read that failed (the bytes are
// then empty); kind and identity come from fstat when it could tell.
struct StandardInput {
  bool terminal = false;
  bool closed = false;  // closed when the program started: nothing is read
  bool interrupted = false;
  int error = 0;
  FileKind kind = FileKind::other;
  FileIdentity identity;
  std::string bytes;
  bool too_large = false;  // more than max_bytes came: the rest is not read
};
// With max_bytes at 0 or above, stops once more than that many bytes came.
StandardInput read_standard_input(std::int64_t max_bytes = -1);
// Creates or empties the file and writes the bytes; false (errno set) on any
// failure (the file is removed again when the write failed).
bool write_whole_file(const std::string& path, const std::string& bytes);
// Appends the bytes at the file's end, wherever that is at the moment, in one
// write (the rest after a short one), the file opened as HostFile::open opens
// it; with create a missing file is created. opened is false when the open
// failed; error is its errno or that of the write, 0 when all went.
struct Appended {
  bool opened = false;
  int error = 0;
};
Appended append_to_file(const std::string& path, const std::string& bytes, bool create);
// The one file a run appends its record to piece by piece (its log), kept
// open from its first piece to close_kept_append: each piece goes at the
// file's end in one write, as append_to_file writes it, without opening
// the file again. Opened as append_to_file opens; a piece for another path
// closes the kept file first.
bool open_kept_append(const std::string& path, bool create, int* error_number);
Appended append_kept(const std::string& path, const std::string& bytes, bool create);
// Whether a file is kept open.
bool kept_append_open();
// Whether its owner's write bit was clear when it opened (a process that
// may write any file opens it all the same).
bool kept_append_read_only();
// Closes the kept file: 0, or the errno of a close that failed (what was
// written may not have reached the file).
int close_kept_append();
// A file still kept when the program ends is closed by exit_program
// (close_kept_at_exit); a close that fails there is reported here (the path
// it was opened by and the errno). The run sets it; nothing is reported
// while none is set.
using KeptCloseReport = std::function<void(const std::string& path, int error_number)>;
void set_kept_close_report(KeptCloseReport report);
void close_kept_at_exit();

// Sets SIGXFSZ to ignored, so that writing past the file size limit fails
// with EFBIG instead of ending the process. Called once at start.
void ignore_file_size_signal();

}  // namespace platform
