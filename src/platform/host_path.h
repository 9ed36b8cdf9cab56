// Paths on the host: the program speaks DOS paths (backslashes, drive
// letters, any letter case); the host file system is case-sensitive.
#pragma once
#include <string>

struct stat;

namespace platform {

// Maps drive letter A..Z to a host directory ([DRIVE_C=/host/dir]).
void set_drive_directory(char letter, const std::string& host_dir);
void clear_drive_directories();
// The user's home directory ($HOME); empty when it is not set.
std::string home_directory();
// Forgets the directories resolved so far (a process that makes several
// runs, as the tests do, starts each afresh).
void forget_known_directories();
// A path as it was written before it was read in upper case (a value of
// the configuration): a path resolved later whose components are this
// one's in upper case tries the spelling as written first, so that no
// directory is listed when that spelling is the host's. Nothing else
// changes: when it is not found, the path resolves as it always does.
void prefer_spelling(const std::string& path_as_written);
void forget_preferred_spellings();

// Turns a DOS or host path into the host path to use. Backslashes become
// slashes; a leading drive letter ("C:") maps to its host directory, or to the
// host root when none is set. Every component that exists is matched against
// the directory entries regardless of letter case: an exact-case entry wins,
// then a directory on a path that current_directory() reported (the host
// spells its own path), otherwise the first case variant in byte order.
// Components that do not exist are kept as spelled, so a new file is created
// with the program's spelling inside the directory that resolved. A relative
// path stays relative to the current directory.
// Directories once resolved are remembered for the rest of the process; one
// that has gone is looked up again.
std::string resolve_path(const std::string& path);
// The same, and the status of what the path names as the resolution's own
// look at its last component saw it: looked is true only when that look
// found something other than a symlink there (its status is then what
// stat(2) would give), false when it found a symlink, nothing, or found
// the name another way.
std::string resolve_path(const std::string& path, struct stat* status, bool* looked);

// Opens the path as resolve_path resolves it (open(2) flags, O_CLOEXEC added,
// mode 0666 for a new file); the host path used goes to resolved when given.
// When the last component exists as spelled, the open is the only system call
// once its directory is known. With O_CREAT a file is created only where
// nothing stands at the name, and created tells whether this open made it; a
// symlink to nothing is never created through: the open fails with EEXIST.
int open_path(const std::string& path, int flags, std::string* resolved = nullptr, bool* created = nullptr);

// Whether a host or DOS path is absolute: a leading slash or backslash, or a
// drive letter ("C:"); any other is taken from a directory given with it.
bool is_absolute_path(const std::string& path);

// The current directory as an absolute host path.
std::string current_directory();
// Changes the current directory (path resolved first). False on failure.
bool change_directory(const std::string& path);

bool file_exists(const std::string& path);
// stat(2) of the path as resolve_path resolves it (symlinks followed); a
// path spelled as the host spells it below a directory resolved already
// takes this one call.
int stat_path(const std::string& path, struct stat* status);
// Makes the file writable for its owner; false when it does not exist. A
// symlink is never followed to change its target: it counts as existing
// when its target does, and the target keeps its mode.
bool clear_read_only(const std::string& path);

// Entries named by their exact host path: never resolved to a case variant,
// never followed through a symlink (a symlink is removed or renamed as the
// link it is).
enum class EntryKind { missing, regular, symlink, other };
EntryKind entry_kind(const std::string& host_path);
bool remove_entry(const std::string& host_path);
bool rename_entry(const std::string& from, const std::string& to);

}  // namespace platform
