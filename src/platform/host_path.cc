#include "platform/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/exit.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

std::array<std::string, 26>& drive_directories() {
  static std::array<std::string, 26> directories;
  return directories;
}

int drive_index(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || fold(a[i]) != fold(b[i])) return false;
  }
  return b[i] == '\0';
}

bool has_letter(const std::string& s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

enum class Lookup { found, absent, unlisted };

std::string join_name(const std::string& directory, const std::string& name) {
  std::string out = directory;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + name;
}

// Finds the entry of the directory that matches the name: the exact spelling
// when it exists, otherwise the first case variant in byte order; whether
// it is a directory goes to is_directory. "unlisted": the exact name is
// missing and the directory could not be listed. A listing is never kept:
// another process may add a case variant at any time, and a file the
// program names is found by its exact spelling first.
Lookup match_entry(const std::string& directory, const std::string& name, std::string& found,
                   bool exact_missing = false, bool* is_directory = nullptr) {
  struct stat st;
  if (!exact_missing && os().lstat(join_name(directory, name).c_str(), &st) == 0) {
    found = name;
    if (is_directory != nullptr) *is_directory = S_ISDIR(st.st_mode);
    return Lookup::found;
  }
  if (!has_letter(name)) return Lookup::absent;
  int fd;
  do {
    fd = os().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Lookup::unlisted;
  bool any = false;
  alignas(dirent64) char buffer[16384];
  for (;;) {
    ssize_t got = os().getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!same_ignoring_case(name, entry->d_name)) continue;
      std::string candidate = entry->d_name;
      if (!any || candidate < found) {  // char_traits<char> compares as unsigned
        found = candidate;
        if (is_directory != nullptr) *is_directory = entry->d_type == DT_DIR;
      }
      any = true;
    }
  }
  os().close(fd);
  return any ? Lookup::found : Lookup::absent;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return os().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path split into its components, drive letter mapped.
struct SpelledPath {
  bool absolute = false;
  std::vector<std::string> components;
};

SpelledPath spell(const std::string& path) {
  std::string p = path;
  if (p.size() >= 2 && p[1] == ':' && drive_index(p[0]) >= 0) {
    const std::string& directory = drive_directories()[static_cast<std::size_t>(drive_index(p[0]))];
    p = (directory.empty() ? std::string("/") : directory + "/") + p.substr(2);
  }
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  SpelledPath spelled;
  spelled.absolute = !p.empty() && p[0] == '/';
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (end > start) spelled.components.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  return spelled;
}

// The directories and files of absolute paths as spelled ("/TMP/BBS/MWORK"),
// mapped to the host paths they resolved to. A run opens the files of a
// handful of directories again and again; each is looked up once. A
// remembered directory that has gone is forgotten and looked up again.
std::unordered_map<std::string, std::string>& known_directories() {
  static std::unordered_map<std::string, std::string> directories;
  return directories;
}

// The start directory and the directories above it, keyed by their path in
// upper case ("/TMP/BBS" for /tmp/bbs). A path read from the configuration
// arrives upper-cased; where a component of it is missing as spelled and
// names one of these, the host's own spelling is taken without a listing.
std::unordered_map<std::string, std::string>& start_directories() {
  static std::unordered_map<std::string, std::string> directories;
  return directories;
}

std::string upper_key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The components of paths as written, keyed by the absolute path up to
// them in upper case ("/TMP/VB" -> "vb").
std::unordered_map<std::string, std::string>& preferred_spellings() {
  static std::unordered_map<std::string, std::string> spellings;
  return spellings;
}

struct Resolved {
  std::string path;
  bool missing = false;  // a component did not exist; the rest is as spelled
  bool stale = false;    // a remembered directory has gone: resolve again
};

// The host's spelling of component i when the path up to it names a
// directory of the start directory's path in another letter case, and the
// components before it resolved to that directory's parent.
bool start_spelling(const SpelledPath& spelled, const std::vector<std::string>& keys, std::size_t i,
                    const std::string& parent, std::string& name) {
  if (!spelled.absolute || i >= keys.size() || start_directories().empty()) return false;
  auto it = start_directories().find(upper_key(keys[i]));
  if (it == start_directories().end()) return false;
  const std::string& own = it->second;
  const std::size_t slash = own.rfind('/');
  if (own.substr(0, slash == 0 ? 1 : slash) != parent) return false;
  name = own.substr(slash + 1);
  return true;
}

// Component i as written, when the path up to it is a preferred spelling's
// in any letter case and that spelling names an entry of the directory listed:
// a directory known already costs no call, anything else one look.
bool preferred_entry(const std::vector<std::string>& keys, std::size_t i, const std::string& listed,
                     std::string& name, bool& is_directory) {
  if (i >= keys.size() || preferred_spellings().empty()) return false;
  auto preferred = preferred_spellings().find(upper_key(keys[i]));
  // The spelling asked for is looked at next anyway.
  if (preferred == preferred_spellings().end() || preferred->second == keys[i].substr(keys[i].rfind('/') + 1))
    return false;
  const std::string candidate = join_name(listed, preferred->second);
  auto known = known_directories().find(candidate);
  struct stat st;
  if (known != known_directories().end() && known->second == candidate) {
    is_directory = true;
  } else if (os().lstat(candidate.c_str(), &st) == 0) {
    is_directory = S_ISDIR(st.st_mode);
  } else {
    return false;
  }
  name = preferred->second;
  return true;
}

// Resolves the first count components. Directories found on the way are
// remembered; with use_known, the longest remembered directory is the start.
// keys[i]: the spelling of the absolute path made of components 0..i (the
// last one too: a directory is often named by a path of its own); none for a
// relative path.
std::vector<std::string> spelled_keys(const SpelledPath& spelled) {
  std::vector<std::string> keys;
  if (spelled.absolute) {
    std::string key;
    for (const std::string& component : spelled.components) {
      key += '/';
      key += component;
      keys.push_back(key);
    }
  }
  return keys;
}

// The longest remembered directory among the first count components: how
// many components it covers, its host path to path ("/" or "" when none).
std::size_t known_prefix(const SpelledPath& spelled, const std::vector<std::string>& keys, std::size_t count,
                         std::string& path) {
  path = spelled.absolute ? "/" : "";
  auto& known = known_directories();
  for (std::size_t k = std::min(count, keys.size()); k > 0; --k) {
    auto it = known.find(keys[k - 1]);
    if (it != known.end()) {
      path = it->second;
      return k;
    }
  }
  return 0;
}

// What the resolution's own lstat saw at the last component: seen is false
// when it saw nothing there or a symlink, or found the name another way.
struct LastLook {
  bool seen = false;
  struct stat status {};
};

Resolved resolve_components(const SpelledPath& spelled, std::size_t count, bool use_known,
                            LastLook* last_look = nullptr) {
  if (last_look != nullptr) last_look->seen = false;
  const std::vector<std::string>& components = spelled.components;
  auto& known = known_directories();
  const std::vector<std::string> keys = spelled_keys(spelled);
  Resolved out;
  out.path = spelled.absolute ? "/" : "";
  std::size_t first = 0;
  if (use_known) first = known_prefix(spelled, keys, count, out.path);
  for (std::size_t i = first; i < count; ++i) {
    const std::string& component = components[i];
    std::string name = component;
    bool found_directory = false;
    if (!out.missing && component != "." && component != "..") {
      std::string found;
      bool directory = false;
      const std::string listed = out.path.empty() ? std::string(".") : out.path;
      struct stat st;
      Lookup lookup = Lookup::absent;
      if (preferred_entry(keys, i, listed, found, directory)) {
        lookup = Lookup::found;
      } else if (os().lstat(join_name(listed, component).c_str(), &st) == 0) {
        found = component;
        directory = S_ISDIR(st.st_mode);
        lookup = Lookup::found;
        if (last_look != nullptr && i + 1 == count && !S_ISLNK(st.st_mode)) *last_look = {true, st};
      } else if (start_spelling(spelled, keys, i, out.path, found)) {
        directory = true;
        lookup = Lookup::found;
      } else {
        lookup = match_entry(listed, component, found, true, &directory);
      }
      if (lookup == Lookup::found) {
        name = found;
        found_directory = directory;
      } else {
        out.missing = true;
        // A remembered directory that cannot be listed, or that no longer is
        // one, has gone.
        if (first > 0 && i == first &&
            (lookup == Lookup::unlisted || (!has_letter(component) && !is_directory(out.path)))) {
          out.stale = true;
          return out;
        }
      }
    }
    out.path = join_name(out.path, name);
    // A path's last component is remembered only when it is a directory: a
    // file may be removed and made again in another case meanwhile.
    if (!out.missing && i < keys.size() && (i + 1 < components.size() || found_directory)) {
      known[keys[i]] = out.path;
      // The host path found names the same directory when it is resolved
      // in turn.
      known.emplace(out.path, out.path);
    }
  }
  return out;
}

Resolved resolve_spelled(const SpelledPath& spelled, std::size_t count, LastLook* last_look = nullptr) {
  Resolved resolved = resolve_components(spelled, count, true, last_look);
  if (!resolved.stale) return resolved;
  forget_known_directories();
  return resolve_components(spelled, count, false, last_look);
}

}  // namespace

void set_drive_directory(char letter, const std::string& host_dir) {
  int index = drive_index(letter);
  if (index >= 0) drive_directories()[static_cast<std::size_t>(index)] = host_dir;
}

void clear_drive_directories() {
  for (auto& directory : drive_directories()) directory.clear();
}

std::string home_directory() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

void forget_known_directories() {
  known_directories().clear();
  start_directories().clear();
}

void prefer_spelling(const std::string& path_as_written) {
  const SpelledPath spelled = spell(path_as_written);
  if (!spelled.absolute) return;
  std::string key;
  for (const std::string& component : spelled.components) {
    key += '/';
    key += upper_key(component);
    // The first spelling given for a directory stands; one in upper case
    // already adds nothing.
    if (component != upper_key(component)) preferred_spellings().emplace(key, component);
  }
}

void forget_preferred_spellings() { preferred_spellings().clear(); }

std::string resolve_path(const std::string& path) {
  if (path.empty()) return path;
  SpelledPath spelled = spell(path);
  return resolve_spelled(spelled, spelled.components.size()).path;
}

std::string resolve_path(const std::string& path, struct stat* status, bool* looked) {
  *looked = false;
  if (path.empty()) return path;
  SpelledPath spelled = spell(path);
  LastLook last;
  Resolved resolved = resolve_spelled(spelled, spelled.components.size(), &last);
  *looked = !resolved.missing && last.seen;
  if (*looked) *status = last.status;
  return resolved.path;
}

namespace {

int open_exactly(const std::string& path, int flags) {
  int fd;
  do {
    fd = os().open(path.c_str(), flags | O_CLOEXEC, 0666);
    // A signal ends an open that blocks (a FIFO without a writer): the run
    // stops at its next safe point instead of waiting for ever.
  } while (fd < 0 && errno == EINTR && !interrupt_requested());
  return fd;
}

// An open that may create the file: created only where nothing stands at
// the name (O_EXCL, which never follows a symlink), so that a symlink to
// nothing is never created through. When something stands there after all,
// it is opened as it is: a file another process made meanwhile, or, when
// that open finds nothing either, a symlink to nothing (EEXIST).
int create_exactly(const std::string& path, int flags, bool* created) {
  int fd = open_exactly(path, flags | O_EXCL);
  if (fd >= 0) {
    if (created != nullptr) *created = true;
    return fd;
  }
  if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
  fd = open_exactly(path, flags & ~O_CREAT);
  if (fd < 0 && errno == ENOENT) errno = EEXIST;
  return fd;
}

}  // namespace

int open_path(const std::string& path, int flags, std::string* resolved_path, bool* created) {
  if (created != nullptr) *created = false;
  const bool create = (flags & O_CREAT) != 0;
  auto open_at = [&](const std::string& host_path) {
    if (resolved_path != nullptr) *resolved_path = host_path;
    return create ? create_exactly(host_path, flags, created) : open_exactly(host_path, flags);
  };
  SpelledPath spelled = spell(path);
  std::size_t count = spelled.components.size();
  if (count == 0 || spelled.components.back() == "." || spelled.components.back() == "..")
    return open_at(resolve_path(path));
  Resolved directory = resolve_spelled(spelled, count - 1);
  const std::string& last = spelled.components.back();
  std::string resolved = join_name(directory.path, last);
  if (!directory.missing) {
    // An entry spelled exactly as asked wins over its case variants: when it
    // opens, it is the answer, found with this one call.
    int fd = open_exactly(resolved, flags & ~(O_CREAT | O_EXCL));
    if (fd >= 0 || errno != ENOENT) {
      if (resolved_path != nullptr) *resolved_path = resolved;
      return fd;
    }
    const std::string listed = directory.path.empty() ? std::string(".") : directory.path;
    std::string found;
    Lookup lookup = match_entry(listed, last, found, true);
    if (lookup == Lookup::found) {
      resolved = join_name(directory.path, found);
    } else if (lookup == Lookup::unlisted || (!has_letter(last) && !is_directory(listed))) {
      // The directory has gone since it was looked up, or never was one.
      forget_known_directories();
      resolved = resolve_path(path);
    } else if (!create) {
      if (resolved_path != nullptr) *resolved_path = resolved;
      errno = ENOENT;
      return -1;
    }
  }
  return open_at(resolved);
}

bool is_absolute_path(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (os().getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  std::string directory(buffer.data());
  // The host spells its own path exactly: the directory and those above it
  // are known without a look.
  if (!directory.empty() && directory[0] == '/') {
    for (std::size_t end = directory.find('/', 1); ; end = directory.find('/', end + 1)) {
      std::string prefix = directory.substr(0, end);
      if (prefix.size() > 1) {
        known_directories()[prefix] = prefix;
        start_directories()[upper_key(prefix)] = prefix;
      }
      if (end == std::string::npos) break;
    }
  }
  return directory;
}

bool change_directory(const std::string& path) { return os().chdir(resolve_path(path).c_str()) == 0; }

int stat_path(const std::string& path, struct stat* status) {
  // Below the longest directory already resolved, a path spelled as the host
  // spells it is found with one call (an exact-case entry wins anyway); the
  // directories on the way are remembered as the resolution would.
  SpelledPath spelled = spell(path);
  const std::vector<std::string> keys = spelled_keys(spelled);
  std::string exact;
  const std::size_t first = known_prefix(spelled, keys, keys.size(), exact);
  std::vector<std::string> prefixes;
  bool as_spelled = true;
  for (std::size_t i = first; i < spelled.components.size(); ++i) {
    exact = join_name(exact, spelled.components[i]);
    prefixes.push_back(exact);
    // A component with a spelling of its own to try first is resolved.
    if (i < keys.size() && !preferred_spellings().empty()) {
      auto preferred = preferred_spellings().find(upper_key(keys[i]));
      if (preferred != preferred_spellings().end() && preferred->second != spelled.components[i]) as_spelled = false;
    }
  }
  if (as_spelled && !exact.empty() && os().stat(exact.c_str(), status) == 0) {
    for (std::size_t i = first; i + 1 < keys.size(); ++i) known_directories()[keys[i]] = prefixes[i - first];
    return 0;
  }
  // A directory spelled in its own way is resolved, and the last component
  // is tried as spelled below it (an exact-case entry wins, as when it is
  // resolved) before it is looked for in any letter case.
  const std::size_t count = spelled.components.size();
  if (!as_spelled && count > 0 && spelled.components.back() != "." && spelled.components.back() != ".." &&
      (count > keys.size() || preferred_spellings().find(upper_key(keys[count - 1])) == preferred_spellings().end())) {
    const Resolved directory = resolve_spelled(spelled, count - 1);
    if (!directory.missing && os().stat(join_name(directory.path, spelled.components.back()).c_str(), status) == 0)
      return 0;
  }
  return os().stat(resolve_path(path).c_str(), status);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat_path(path, &st) == 0;
}

bool clear_read_only(const std::string& path) {
  std::string resolved = resolve_path(path);
  struct stat st;
  if (os().lstat(resolved.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return os().stat(resolved.c_str(), &st) == 0;
  // Only a regular file is the program's to make writable, and only the
  // file that stands at the name: the change goes through a descriptor
  // that did not follow a symlink put there meanwhile.
  if ((st.st_mode & S_IWUSR) || !S_ISREG(st.st_mode)) return true;
  int fd = open_exactly(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno != ENOENT;
  bool regular = os().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) os().fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
  os().close(fd);
  return true;
}

EntryKind entry_kind(const std::string& host_path) {
  struct stat st;
  if (os().lstat(host_path.c_str(), &st) != 0) return EntryKind::missing;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISLNK(st.st_mode)) return EntryKind::symlink;
  return EntryKind::other;
}

bool remove_entry(const std::string& host_path) { return os().unlink(host_path.c_str()) == 0; }

bool rename_entry(const std::string& from, const std::string& to) {
  return os().rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
