#include "run/config.h"

#include <cerrno>
#include <cstdint>

#include "bbsdata/texts.h"
#include "message/message_file.h"
#include "platform/dos_text.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "run/errors.h"
#include "run/exit_status.h"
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
      const auto slot = static_cast<std::size_t>(settings.no_signature_count++);
      settings.no_signature_confs[slot] = bbsdata::leading_number16(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (settings.no_signature_count < message::kNoSignatureSlots) {
    fits = fits && item.size() <= message::kNoSignatureItemCapacity;
    const auto slot = static_cast<std::size_t>(settings.no_signature_count);
    settings.no_signature_confs[slot] = bbsdata::leading_number16(item);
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

bool is_drive_key(const std::string& key) {
  return key.size() == 7 && key.compare(0, 6, "DRIVE_") == 0 && key[6] >= 'A' && key[6] <= 'Z';
}

// The value as written tells the host's spelling of the directory it names
// (the statements read it in upper case).
void read_drive_statement(const std::string& key, const std::string& value, const std::string& value_as_written,
                          const std::string& start_dir) {
  if (!is_drive_key(key)) return;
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

// Where a statement was last met and, when it was refused there, why.
struct StatementSeen {
  int line = 0;           // 0: not met
  std::string text;       // the statement as written
  std::string cause;      // empty: accepted
};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Why the statement's value is refused; empty when it is accepted.
std::string value_cause(int statement, const std::string& value, bool accepted) {
  if (accepted) return {};
  if (value != trimmed(value)) return "a blank around `=` or before `]` (write [NAME=VALUE] with no blanks)";
  switch (statement) {
    case kFamily: return "the value " + value + " is not allowed (this VARO's family is 2.00)";
    case kNodeNumber:
      return "the value " + value + " is too long (at most " + std::to_string(message::kNodeNumberCapacity) +
             " characters)";
    case kVideoMode: return "the value " + value + " is not allowed (DIRECT or BIOS)";
    case kLogMode: return "the value " + value + " is not allowed (ON or OFF)";
    case kDontAddReg:
      return "an item of " + value + " is too long (at most " + std::to_string(message::kNoSignatureItemCapacity) +
             " characters each)";
    default: return "the value " + value + " is not allowed";
  }
}

// The line for standard error and the log of a refused statement: where
// VARO.CFG is, the line, the statement and why; or that it is missing.
std::string statement_error_line(const std::string& config_path, const std::string& name, const StatementSeen& seen) {
  if (seen.line == 0) return config_path + " has no [" + name + "=...] statement";
  return config_path + " line " + std::to_string(seen.line) + ": " + seen.text + ": " + seen.cause;
}

}  // namespace

Outcome read_config(RunContext& run, bool may_write_log) {
  message::Settings& settings = run.setup.settings;
  platform::DosTextReader file;
  // The name as the run's lock and the checks of the message file spell it.
  // A run that writes takes its turn on VARO.CFG (message_file.cc): the
  // open that reads it is the one kept for that, when it can write; one
  // that cannot is read as a reader opens it, and the turn goes elsewhere.
  const bool keep_for_turn = may_write_log && !run.setup.values.start_dir.empty() && !run.turn.file.is_open();
  const bool kept = keep_for_turn && file.open_for_update(run.setup.values.start_dir + "/VARO.CFG", kConfigMaxBytes);
  const int update_error = kept || !keep_for_turn ? 0 : errno;
  if (!kept && !file.open("VARO.CFG", kConfigMaxBytes)) {
    const int error = errno;
    const std::string where = run.setup.values.start_dir.empty() ? platform::current_directory() : run.setup.values.start_dir;
    const std::string host_path = platform::resolve_path(where + "/VARO.CFG");
    platform::write_stderr_line(error == ENOENT ? "no VARO.CFG (in any letter case) in " + where
                                : error == EFBIG
                                    ? "cannot read " + host_path + ": larger than " + std::to_string(kConfigMaxBytes) +
                                          " bytes"
                                    : "cannot open " + host_path + ": " + platform::error_text(error));
    return Outcome::stop(Outcome::Kind::fatal, "Unable to Open: VARO.CFG");
  }
  bool flags[kStatementCount] = {};
  StatementSeen seen[kStatementCount];
  int log_starts_due = 0;  // one start line per ON, written once every statement is read
  std::string line;
  std::string bbs_path_as_written;
  int line_number = 0;
  bool at_line_start = true;
  // The path statement (TRIBBS_PATH or a DRIVE_) of the last piece when its
  // line went on: more than its line end in the next piece means the path
  // was cut, and would name another directory.
  std::string path_key;
  // The first DRIVE_ found cut, which stops the run: its name and where.
  std::string drive_cut_key;
  StatementSeen drive_cut;
  for (bool first = true; get_config_line(file, line, first); first = false) {
    if (at_line_start) ++line_number;
    if (!path_key.empty() && line.find_first_not_of("\r\n") != std::string::npos) {
      if (path_key == kStatementNames[kTribbsPath]) {
        flags[kTribbsPath] = false;
        seen[kTribbsPath].cause = "the value is too long (a line of VARO.CFG is read " +
                                  std::to_string(kConfigReadChars) + " characters at a time)";
      } else if (drive_cut_key.empty()) {
        drive_cut_key = path_key;
        drive_cut.cause = "the value is too long (at most " + std::to_string(bbsdata::kExtractCapacity) +
                          " characters, on a line of at most " + std::to_string(kConfigReadChars) + ")";
      }
    }
    path_key.clear();
    at_line_start = line.ends_with('\n');
    bbsdata::strip_newline(line);
    const std::string written = trimmed(line);
    std::size_t ignored;
    // The paths' own spelling, before the line is read in upper case.
    const std::string value_as_written = bbsdata::extract_between(line, '=', ']', &ignored);
    line = bbsdata::upper_ascii(line);
    std::string key = bbsdata::extract_between(line, '[', '=', &ignored);
    std::string value = bbsdata::extract_between(line, '=', ']', &ignored);
    if (line.find('[') == std::string::npos) continue;
    int statement = 0;
    while (statement < kStatementCount && key != kStatementNames[statement]) ++statement;
    // A name with blanks around it is no statement; it is named when its
    // statement is found missing.
    for (int near = 0; statement == kStatementCount && near < kStatementCount; ++near)
      if (trimmed(key) == kStatementNames[near] && !flags[near])
        seen[near] = {line_number, written, "a blank around the name (write [NAME=VALUE] with no blanks)"};
    switch (statement) {
      case kFamily:
        flags[kFamily] = value == "2.00";
        break;
      case kTribbsPath:
        settings.bbs_path = value;
        bbs_path_as_written = value_as_written;
        flags[kTribbsPath] = true;
        if (!at_line_start) path_key = key;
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
          run.log.enabled = may_write_log;
          settings.log_path = run.setup.values.start_dir + "\\varo.log";
          if (may_write_log) ++log_starts_due;
        } else if (value == "OFF") {
          flags[kLogMode] = true;
        }
        break;
      case kDontAddReg:
        flags[kDontAddReg] = read_no_signature_list(value, settings);
        break;
      default:
        read_drive_statement(key, value, value_as_written, run.setup.values.start_dir);
        // A piece holds at most 79 characters, so a DRIVE_ value is cut
        // only where its line goes on.
        if (is_drive_key(key) && !at_line_start && drive_cut_key.empty()) {
          path_key = key;
          drive_cut = {line_number, written, {}};
        }
        break;
    }
    if (statement < kStatementCount)
      seen[statement] = {line_number, written, value_cause(statement, value, flags[statement])};
  }
  if (kept) {
    run.turn.file = file.take_file();
    run.turn.name = "VARO.CFG";
  }
  run.turn.config_not_writable = update_error == EACCES || update_error == EPERM || update_error == EROFS;
  file.close();
  // Once every drive is mapped (a drive's own spelling is preferred as
  // its statement gave it).
  if (flags[kTribbsPath]) platform::prefer_spelling(from_start_directory(bbs_path_as_written, run.setup.values.start_dir));
  for (; log_starts_due > 0; --log_starts_due) open_log_at_start(run);
  // The cause on standard error and, as a warning, in the log; VARO.CFG's
  // host path is looked up only for it.
  auto say_cause = [&](const std::string& name, const StatementSeen& where_seen, bool to_log) {
    const std::string where = run.setup.values.start_dir.empty() ? platform::current_directory() : run.setup.values.start_dir;
    const std::string config_path = platform::resolve_path(where + "/VARO.CFG");
    const std::string cause = statement_error_line(config_path, name, where_seen);
    platform::write_stderr_line(cause);
    if (to_log) append_to_log(settings, run.log, "Warning : " + bbsdata::caret_text(cause) + "\n");
  };
  if (!flags[kFamily]) {
    const bool to_log = may_write_log && !settings.log_path.empty();
    if (to_log) append_to_log(settings, run.log, "Error : Incorrect VARO family version, please check CFG File ...\n");
    say_cause(kStatementNames[kFamily], seen[kFamily], to_log);
    return Outcome::stop(Outcome::Kind::fatal, kFamilyError);
  }
  auto refuse_statement = [&](const std::string& name, const StatementSeen& where_seen) {
    say_cause(name, where_seen, run.log.enabled);
    platform::write_stdout("\nError in VARO.CFG on Statement : " + name + "\n");
    return Outcome::stop(Outcome::Kind::plain_text);
  };
  for (int statement = 0; statement < kStatementCount; ++statement)
    if (!flags[statement]) return refuse_statement(kStatementNames[statement], seen[statement]);
  if (!drive_cut_key.empty()) return refuse_statement(drive_cut_key, drive_cut);
  return Outcome::go_on();
}

std::string board_directory(const RunContext& run) {
  return from_start_directory(run.setup.settings.bbs_path, run.setup.values.start_dir);
}

}  // namespace run
