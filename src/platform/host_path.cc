#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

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

// Finds the entry of the directory that matches the name: the exact spelling
// when it exists, otherwise the first case variant in byte order.
bool match_entry(const std::string& directory, const std::string& name, std::string& found) {
  std::string exact = directory == "/" ? "/" + name : directory + "/" + name;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    found = name;
    return true;
  }
  if (!has_letter(name)) return false;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    if (!same_ignoring_case(name, entry->d_name)) continue;
    std::string candidate = entry->d_name;
    if (!any || candidate < found) found = candidate;  // char_traits<char> compares as unsigned
    any = true;
  }
  closedir(dir);
  return any;
}

}  // namespace

void set_drive_directory(char letter, const std::string& host_dir) {
  int index = drive_index(letter);
  if (index >= 0) drive_directories()[index] = host_dir;
}

void clear_drive_directories() {
  for (auto& directory : drive_directories()) directory.clear();
}

std::string resolve_path(const std::string& path) {
  std::string p = path;
  if (p.size() >= 2 && p[1] == ':' && drive_index(p[0]) >= 0) {
    const std::string& directory = drive_directories()[drive_index(p[0])];
    p = (directory.empty() ? std::string("/") : directory + "/") + p.substr(2);
  }
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty()) return p;

  bool absolute = p[0] == '/';
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (end > start) components.push_back(p.substr(start, end - start));
    start = end + 1;
  }

  std::string out = absolute ? "/" : "";
  bool missing = false;
  for (const std::string& component : components) {
    std::string name = component;
    if (!missing && component != "." && component != "..") {
      std::string found;
      if (match_entry(out.empty() ? std::string(".") : out, component, found)) {
        name = found;
      } else {
        missing = true;
      }
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
  }
  return out;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool change_directory(const std::string& path) { return chdir(resolve_path(path).c_str()) == 0; }

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(resolve_path(path).c_str(), &st) == 0;
}

bool clear_read_only(const std::string& path) {
  std::string resolved = resolve_path(path);
  struct stat st;
  if (stat(resolved.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWUSR) return true;
  return chmod(resolved.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool remove_file(const std::string& path) { return unlink(resolve_path(path).c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
  return std::rename(resolve_path(from).c_str(), resolve_path(to).c_str()) == 0;
}

}  // namespace platform
