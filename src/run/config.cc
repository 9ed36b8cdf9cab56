#include "run/config.h"

#include <cerrno>
#include <cstdint>

#include "bbsdata/texts.h"
#include "message/message_file.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "run/errors.h"
#include "run/log.h"

namespace run {

namespace {

constexpr const char* kStatementNames[] = {"FAMILY", "TRIBBS_PATH", "NODE_NUMBER",
                                           "VIDEO_MODE", "LOG_MODE", "DONT_ADD_REG"};
enum Statement { kFamily, kTribbsPath, kNodeNumber, kVideoMode, kLogMode, kDontAddReg, kStatementCount };

constexpr std::size_t kConfigReadChars = 79;
// VARO.CFG holds a handful of statements: a larger file is no configuration
// and is not read.
constexpr std::int64_t kConfigMaxBytes = std::int64_t{1} << 20;
constexpr const char* kFamilyError = "Incorrect VARO family version, please check CFG File ...\n";

// Reads the DONT_ADD_REG list into the slots; false when an item does not
// fit its field.
bool read_no_signature_list(const std::string& value, message::Settings& settings) {
  std::string item;
  bool fits = true;
  for (char c : value) {
    if (settings.no_signature_count >= message::kNoSignatureSlots) break;
    if (c == ',') {
      fits = fits && item.size() <= message::kNoSignatureItemCapacity;
      settings.no_signature_confs[settings.no_signature_count++] = bbs::leading_number16(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (settings.no_signature_count < message::kNoSignatureSlots) {
    fits = fits && item.size() <= message::kNoSignatureItemCapacity;
    settings.no_signature_confs[settings.no_signature_count] = bbs::leading_number16(item);
  }
  return fits;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A relative path taken from the start directory; an absolute one, one with
// a drive letter, and any path while the start directory is unknown, as
// they are.
std::string from_start_directory(const std::string& path, const std::string& start_dir) {
  if (path.empty() || start_dir.empty() || path[0] == '/' || path[0] == '\\') return path;
  if (path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0])) return path;
  return start_dir + (start_dir.back() == '/' ? "" : "/") + path;
}

// [DRIVE_C=/host/dir]: where drive C of the DOS paths lies on the host.
// "~" and "~/..." (or "~\...") are the home directory and below it; a
// relative directory is taken from the start directory, as TRIBBS_PATH is.
std::string drive_directory(const std::string& value, const std::string& start_dir) {
  std::string directory = value;
  const std::string home = platform::home_directory();
  if (!home.empty() && !directory.empty() && directory[0] == '~' &&
      (directory.size() == 1 || directory[1] == '/' || directory[1] == '\\'))
    directory = home + directory.substr(1);
  return from_start_directory(directory, start_dir);
}

// The value as written tells the host's spelling of the directory it names
// (the statements read it in upper case).
void read_drive_statement(const std::string& key, const std::string& value, const std::string& value_as_written,
                          const std::string& start_dir) {
  if (key.size() != 7 || key.compare(0, 6, "DRIVE_") != 0 || key[6] < 'A' || key[6] > 'Z') return;
  platform::set_drive_directory(key[6], drive_directory(value, start_dir));
  platform::prefer_spelling(drive_directory(value_as_written, start_dir));
}

// The next piece of a line, as the reader gives it; the first one without
// a byte-order mark before it, its characters counted from behind the mark.
bool get_config_line(platform::DosTextReader& file, std::string& line, bool first) {
  if (!file.get_line(line, kConfigReadChars)) return false;
  if (!first || !line.starts_with(message::kByteOrderMark)) return true;
  line.erase(0, message::kByteOrderMark.size());
  std::string rest;
  if (!line.ends_with('\n') && file.get_line(rest, message::kByteOrderMark.size())) line += rest;
  return true;
}

}  // namespace

void read_config(message::RunContext& run, bool may_write_log) {
  message::Settings& settings = run.settings;
  platform::DosTextReader file;
  // The name as the run's lock and the checks of the message file spell it.
  if (!file.open("VARO.CFG", kConfigMaxBytes)) {
    const int error = errno;
    const std::string where = run.values.start_dir.empty() ? platform::current_directory() : run.values.start_dir;
    const std::string host_path = platform::resolve_path(where + "/VARO.CFG");
    platform::write_stderr_line(error == ENOENT ? "no VARO.CFG (in any letter case) in " + where
                                : error == EFBIG
                                    ? "cannot read " + host_path + ": larger than " + std::to_string(kConfigMaxBytes) +
                                          " bytes"
                                    : "cannot open " + host_path + ": " + platform::error_text(error));
    fatal_error("Unable to Open: VARO.CFG");
  }
  bool flags[kStatementCount] = {};
  int log_starts_due = 0;  // one start line per ON, written once every statement is read
  std::string line;
  std::string bbs_path_as_written;
  for (bool first = true; get_config_line(file, line, first); first = false) {
    bbs::strip_newline(line);
    std::size_t ignored;
    // The paths' own spelling, before the line is read in upper case.
    const std::string value_as_written = bbs::extract_between(line, '=', ']', &ignored);
    line = bbs::upper_ascii(line);
    std::string key = bbs::extract_between(line, '[', '=', &ignored);
    std::string value = bbs::extract_between(line, '=', ']', &ignored);
    if (line.find('[') == std::string::npos) continue;
    int statement = 0;
    while (statement < kStatementCount && key != kStatementNames[statement]) ++statement;
    switch (statement) {
      case kFamily:
        flags[kFamily] = value == "2.00";
        break;
      case kTribbsPath:
        settings.bbs_path = value;
        bbs_path_as_written = value_as_written;
        flags[kTribbsPath] = true;
        break;
      case kNodeNumber:
        // A number that does not fit the field is refused, not mangled.
        settings.node_number_text = value;
        flags[kNodeNumber] = value.size() <= message::kNodeNumberCapacity;
        break;
      case kVideoMode:
        if (value == "DIRECT") settings.direct_video = true;
        if (value == "DIRECT" || value == "BIOS") flags[kVideoMode] = true;
        break;
      case kLogMode:
        if (value == "ON") {
          flags[kLogMode] = true;
          settings.log_enabled = may_write_log;
          settings.log_path = run.values.start_dir + "\\varo.log";
          if (may_write_log) ++log_starts_due;
        } else if (value == "OFF") {
          flags[kLogMode] = true;
        }
        break;
      case kDontAddReg:
        flags[kDontAddReg] = read_no_signature_list(value, settings);
        break;
      default:
        read_drive_statement(key, value, value_as_written, run.values.start_dir);
        break;
    }
  }
  file.close();
  // Once every drive is mapped (a drive's own spelling is preferred as
  // its statement gave it).
  if (flags[kTribbsPath]) platform::prefer_spelling(from_start_directory(bbs_path_as_written, run.values.start_dir));
  for (; log_starts_due > 0; --log_starts_due) open_log_at_start(run);
  if (!flags[kFamily]) {
    if (may_write_log && !settings.log_path.empty()) append_to_log(settings, "Error : Incorrect VARO family version, please check CFG File ...\n");
    fatal_error(kFamilyError);
  }
  for (int statement = 0; statement < kStatementCount; ++statement) {
    if (!flags[statement]) {
      platform::write_stdout(std::string("\nError in VARO.CFG on Statement : ") + kStatementNames[statement] + "\n");
      platform::exit_program(255);
    }
  }
}

std::string board_directory(const message::RunContext& run) {
  return from_start_directory(run.settings.bbs_path, run.values.start_dir);
}

}  // namespace run
