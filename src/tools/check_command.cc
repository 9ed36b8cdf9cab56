#include "tools/check_command.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/file_names.h"
#include "bbsdata/layouts.h"
#include "bbsdata/shared_file.h"
#include "platform/exit.h"
#include "platform/host_path.h"
#include "platform/pause.h"
#include "platform/version.h"
#include "run/errors.h"
#include "run/journal.h"
#include "tools/board_check.h"

namespace tools {

namespace {

constexpr const char* kUsage =
    "usage: varo-check BBS_DIR [CONF ...] [--repair] [--backup DIR] [--start DIR ...] [--json]\n"
    "Checks the message bases (every conference, or those named) and the name indexes of the board in BBS_DIR.\n"
    "      --repair      make the safe repairs (a backup of each file first)\n"
    "      --backup DIR  where the backups go (default: varo-check-DATE-TIME in the current directory)\n"
    "      --start DIR   also report the journal of a cut-off mailing in varo's start directory DIR\n"
    "      --json        the findings as JSON lines, and last a summary object\n"
    "  -h, --help        this text\n"
    "      --version     the version\n"
    "Exit status: 0 sound, 1 damage found, 2 the board could not be read or a wrong command line.";

struct Options {
  std::string board;
  std::vector<int> conferences;  // none: every conference and the board's own checks
  bool repair = false;
  bool json = false;
  std::string backup_dir;
  std::vector<std::string> start_dirs;
};

enum class Parsed { run, help, version, wrong };

Parsed parse_options(int argc, char** argv, Options& options) {
  enum { kRepair = 1, kJson, kBackup, kVersion, kStart };
  static const option kOptions[] = {{"repair", no_argument, nullptr, kRepair},
                                    {"json", no_argument, nullptr, kJson},
                                    {"backup", required_argument, nullptr, kBackup},
                                    {"start", required_argument, nullptr, kStart},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, kVersion},
                                    {}};
  for (int opt; (opt = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case kRepair: options.repair = true; break;
      case kJson: options.json = true; break;
      case kBackup: options.backup_dir = optarg; break;
      case kStart: options.start_dirs.push_back(optarg); break;
      case 'h': return Parsed::help;
      case kVersion: return Parsed::version;
      default: return Parsed::wrong;
    }
  }
  for (int i = optind; i < argc; ++i) {
    std::string arg = argv[i];
    if (options.board.empty()) {
      if (arg.empty()) return Parsed::wrong;
      options.board = arg;
      continue;
    }
    char* end = nullptr;
    long conference = std::strtol(arg.c_str(), &end, 10);
    if (arg.empty() || *end != '\0' || conference < 1 || conference > 9999) return Parsed::wrong;
    options.conferences.push_back(static_cast<int>(conference));
  }
  return options.board.empty() ? Parsed::wrong : Parsed::run;
}

[[noreturn]] void cannot_read(const std::string& text) {
  platform::write_stderr_line(text);
  platform::exit_program(2);
}

// The run's text for the file, then the host path and the reason.
void end_if_failed(const bbsdata::FileStatus& status) {
  if (status.ok()) return;
  platform::write_stderr_line(run::file_fault_text(status));
  cannot_read(run::file_fault_diagnostic(status));
}

std::string board_path(const bbsdata::Board& board, const std::string& bbs_name) {
  return bbsdata::join_path(board.directory, bbs_name);
}

// A board file as a message names it: its path on the host, as spelled there.
std::string host_path(const bbsdata::Board& board, const std::string& bbs_name) {
  return platform::resolve_path(board_path(board, bbs_name));
}

// A message base file read whole under a lock of its bytes (a shared one
// when only checking), tried once: the caller holds the conference record.
// False when another program holds some of the bytes; a file that is not
// there yet reads as empty.
bool read_locked(const bbsdata::Board& board, const std::string& bbs_name, bool for_repair,
                 std::vector<std::uint8_t>& bytes) {
  bbsdata::SharedStream stream;
  bytes.clear();
  if (!bbsdata::open_shared(stream, board_path(board, bbs_name), for_repair ? bbsdata::OpenMode::read_write : bbsdata::OpenMode::read)) {
    if (!platform::file_exists(board_path(board, bbs_name))) return true;
    cannot_read("Unable to open: " + host_path(board, bbs_name) + bbsdata::reason_suffix(stream));
  }
  std::int64_t size = bbsdata::file_length(stream);
  if (size < 0) cannot_read("Unable to read: " + host_path(board, bbs_name) + bbsdata::reason_suffix(stream));
  bbsdata::RegionLock lock(stream, 0, size, bbsdata::LockWait::once);
  if (!lock.held()) return false;
  bytes.resize(static_cast<std::size_t>(size));
  long got = stream.file.read_at(bytes.data(), bytes.size(), 0);
  if (got < 0) cannot_read("Unable to read: " + host_path(board, bbs_name));
  bytes.resize(static_cast<std::size_t>(got));
  return true;
}

// Every record of an open record file (at most limit), read in runs of
// records, each run under one lock of its bytes: the locks of the records
// it holds, taken together. Each run read is handed on.
template <typename Take>
void read_records(bbsdata::RecordFile& file, std::int64_t limit, Take take) {
  const auto size = static_cast<std::int64_t>(file.record_size());
  bbsdata::FileResult<std::int32_t> records = file.record_count();
  end_if_failed(records.status);
  const std::int64_t count = std::min<std::int64_t>(records.value, limit);
  std::vector<std::uint8_t> run;
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t wanted = std::min(bbsdata::RecordFile::kRecordsPerRun, count - done);
    switch (file.read_run(done, wanted, run)) {
      case bbsdata::RecordFile::RunRead::read: break;
      case bbsdata::RecordFile::RunRead::locked: cannot_read("Unable to read: " + platform::resolve_path(file.path) + " (locked)");
      case bbsdata::RecordFile::RunRead::failed: cannot_read("Unable to read: " + platform::resolve_path(file.path) + bbsdata::reason_suffix(file.stream));
    }
    take(bbsdata::ConstBytes(run.data(), run.size()));
    const std::int64_t whole = static_cast<std::int64_t>(run.size()) / size;  // fewer when the file was cut meanwhile
    if (whole < wanted) break;
    done += whole;
  }
}

std::vector<std::uint8_t> read_index(bbsdata::RecordFile& file) {
  std::vector<std::uint8_t> bytes;
  read_records(file, bbsdata::index_entry::kSlotCount,
               [&](bbsdata::ConstBytes run) { bytes.insert(bytes.end(), run.begin(), run.end()); });
  return bytes;
}

// What was found: damage (of which repaired) and notes.
struct Tally {
  int damaged = 0, repaired = 0, notes = 0;
};

class Report {
 public:
  explicit Report(const Options& options) : options_(options) {}

  // A finding, and with --repair whether it was repaired or why it was left.
  void found(const Finding& finding, bool repaired,
             const std::string& why_left = "varo-check never rewrites a header, a text or a user record") {
    count(finding, repaired, total_);
    count(finding, repaired, part_);
    if (options_.json) {
      std::string line = finding_json(finding);
      if (options_.repair) line.insert(line.size() - 1, std::string(",\"repaired\":") + (repaired ? "true" : "false"));
      platform::write_stdout(line + "\n");
      return;
    }
    std::string line = finding_line(finding);
    if (options_.repair && finding.severity == Severity::damage)
      line += repaired ? " [repaired]" : " [left: " + why_left + "]";
    platform::write_stdout(line + "\n");
  }
  void say(const std::string& line) {
    if (!options_.json) platform::write_stdout(line + "\n");
  }
  // A summary line: what, then the counts since the last summary (the
  // whole run's for the board).
  void summary(const std::string& what, bool whole_run) {
    const Tally& t = whole_run ? total_ : part_;
    std::string line = what + ", " + std::to_string(t.damaged) + " damaged, ";
    if (options_.repair) line += std::to_string(t.repaired) + " repaired, ";
    say(line + std::to_string(t.notes) + " notes");
    part_ = Tally{};
  }
  // Damage found and not repaired.
  int damage_left() const { return total_.damaged - total_.repaired; }
  // What was checked, for the closing object of --json.
  void checked_conference(std::int64_t headers) {
    ++conferences_;
    headers_ += headers;
  }
  void checked_users(std::size_t users) { users_ = static_cast<std::int64_t>(users); }
  // With --json, every run that checked the board ends with one object:
  // what was checked, what was found, and the status the run ends with.
  int finish() {
    const int status = damage_left() > 0 ? 1 : 0;
    if (options_.json) {
      std::string line = "{\"kind\":\"summary\",\"conferences_checked\":" + std::to_string(conferences_) +
                         ",\"headers_checked\":" + std::to_string(headers_);
      if (users_ >= 0) line += ",\"users_checked\":" + std::to_string(users_);
      line += ",\"damaged\":" + std::to_string(total_.damaged);
      if (options_.repair) line += ",\"repaired\":" + std::to_string(total_.repaired);
      line += ",\"notes\":" + std::to_string(total_.notes) + ",\"status\":" + std::to_string(status) + "}";
      platform::write_stdout(line + "\n");
    }
    return status;
  }

 private:
  static void count(const Finding& finding, bool repaired, Tally& tally) {
    if (finding.severity == Severity::note) {
      ++tally.notes;
      return;
    }
    ++tally.damaged;
    if (repaired) ++tally.repaired;
  }
  const Options& options_;
  Tally total_, part_;
  int conferences_ = 0;
  std::int64_t headers_ = 0;
  std::int64_t users_ = -1;  // -1: the name indexes were not checked
};

class Repairs {
 public:
  Repairs(const bbsdata::Board& board, const Options& options, Report& report)
      : board_(board), options_(options), report_(report) {}

  // Copies the file into the backup directory once, before its first change;
  // ends the check when the backup cannot be made.
  void back_up(const std::string& bbs_name) {
    if (std::string why = make_backup(bbs_name); !why.empty()) cannot_read(why);
    if (!unsaid_.empty()) report_.say(unsaid_);
    unsaid_.clear();
  }

  // The same copy without a word: the empty text when the file's backup is
  // there (made now or earlier in this run), otherwise why it cannot be
  // made. A finding is marked repaired only once its backup is made; the
  // backup's line is said with the change.
  std::string make_backup(const std::string& bbs_name) {
    namespace fs = std::filesystem;
    if (directory_.empty()) {
      directory_ = options_.backup_dir;
      if (directory_.empty()) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        directory_ = std::string("varo-check-") + stamp;
      }
    }
    std::string relative = bbs_name;
    for (char& c : relative)
      if (c == '\\') c = '/';
    fs::path target = fs::path(directory_) / relative;
    std::error_code error;
    if (std::find(backed_up_.begin(), backed_up_.end(), bbs_name) != backed_up_.end()) return {};
    // Whatever stands at the name already (an older backup, a FIFO, a
    // link) is never written over, nor taken for this file's backup: the
    // repair is not made without one.
    if (platform::entry_kind(target.string()) != platform::EntryKind::missing)
      return "Unable to back up " + host_path(board_, bbs_name) + " into " + directory_ + ": " + target.string() +
             " is there already; give --backup a new directory";
    fs::create_directories(target.parent_path(), error);
    if (error || !fs::copy_file(platform::resolve_path(board_path(board_, bbs_name)), target, error))
      return "Unable to back up " + host_path(board_, bbs_name) + " into " + directory_ + ": " + error.message();
    backed_up_.push_back(bbs_name);
    unsaid_ = "  backup: " + bbs_name + " copied to " + target.string();
    return {};
  }

  // Cuts the file to the length, under a lock of the bytes that go.
  void cut(const std::string& bbs_name, std::int64_t length, const std::string& what) {
    back_up(bbs_name);
    bbsdata::SharedStream stream;
    if (!bbsdata::open_shared(stream, board_path(board_, bbs_name), bbsdata::OpenMode::read_write))
      cannot_read("Unable to open: " + host_path(board_, bbs_name) + bbsdata::reason_suffix(stream));
    std::int64_t size = bbsdata::file_length(stream);
    if (size < length) cannot_read("Unable to repair: " + host_path(board_, bbs_name) + " changed while it was checked");
    // Tried once: the conference record is held.
    bbsdata::RegionLock lock(stream, length, size - length, bbsdata::LockWait::once);
    if (!lock.held()) cannot_read("Unable to repair: " + host_path(board_, bbs_name) + " (locked)");
    bool cut = stream.file.truncate(length);
    lock.release();
    if (!cut) cannot_read("Unable to cut " + host_path(board_, bbs_name) + ": " + platform::error_text(errno));
    report_.say("  repaired: " + bbs_name + ": " + what);
  }

 private:
  const bbsdata::Board& board_;
  const Options& options_;
  Report& report_;
  std::string directory_;
  std::vector<std::string> backed_up_;  // in this run, each before its first change
  // The line of the backup made last, until its change says it: a finding's
  // backup is made just before its repair.
  std::string unsaid_;
};

void check_one_conference(bbsdata::Board& board, int conference, const Options& options, Report& report, Repairs& repairs) {
  end_if_failed(bbsdata::open_conference_file(board));
  const std::string header_file = bbsdata::header_file_name(conference);
  const std::string text_file = bbsdata::conference_text_name(conference, "TXT");
  std::vector<std::uint8_t> headers, texts;
  // The record is held as a posting holds it: no run of varo writes into
  // the conference while it is read (and repaired). And as a posting, the
  // check never waits for another lock while it holds the record: it is
  // waited for with nothing else held, then the two files are tried once;
  // when one is busy the record is let go, and after a second's pause
  // holding nothing the check starts again, so that a node that holds the
  // file and retries for the record has it at its next try. A file held
  // through 60 such tries ends the check.
  for (int tries = 1;; ++tries) {
    end_if_failed(board.conference_file.hold_record(conference));
    bbsdata::RecordRead read = board.conference_file.read_record(conference);
    end_if_failed(read.status);
    if (!read.found)
      cannot_read("Unable to read conference record " + std::to_string(conference) + " of " + platform::resolve_path(board.conference_file.path));
    const std::string* busy = !read_locked(board, header_file, options.repair, headers) ? &header_file
                              : !read_locked(board, text_file, options.repair, texts)   ? &text_file
                                                                                        : nullptr;
    if (busy == nullptr) break;
    board.conference_file.release_record();
    if (tries == bbsdata::kShareRetryCount) cannot_read("Unable to read: " + host_path(board, *busy) + " (locked)");
    platform::pause_ms(bbsdata::kShareRetryPauseMs);
  }
  ConferenceFacts facts;
  std::vector<Finding> findings =
      check_conference(conference, board.conference_file.bytes(), headers, texts, facts);
  // Each finding is printed, then its repair (the backup and the change).
  for (const Finding& finding : findings) {
    std::function<void()> repair;
    std::string repaired_file;  // the file the repair changes
    std::string why_left = "varo-check never rewrites a header, a text or a user record";
    if (finding.kind == "partial_header") {
      repaired_file = header_file;
      repair = [&] {
        repairs.cut(header_file, facts.whole_headers * static_cast<std::int64_t>(bbsdata::message_header::kSize),
                    "cut the partial header record " + std::to_string(finding.record) + " (" +
                        std::to_string(facts.header_file_size % 1024) + " bytes)");
      };
    } else if (finding.kind == "unreferenced_text" && finding.offset + finding.length < facts.text_file_size) {
      // Bytes between texts, or before the first: cutting them out would
      // move every text behind them, and rewrite every header that points
      // there; they are left, as any text is.
    } else if (finding.kind == "unreferenced_text" && !facts.texts_sound) {
      why_left = "a damaged header of " + header_file + " may point into these bytes";
    } else if (finding.kind == "unreferenced_text") {
      repaired_file = text_file;
      repair = [&] {
        repairs.cut(text_file, facts.referenced_end,
                    "cut " + std::to_string(facts.text_file_size - facts.referenced_end) +
                        " bytes that no header points to, from offset " + std::to_string(facts.referenced_end));
      };
    } else if (finding.kind == "counter_below") {
      repaired_file = bbsdata::kConferenceFileName;
      repair = [&] {
        repairs.back_up(bbsdata::kConferenceFileName);
        bbsdata::put_i32(board.conference_file.bytes(), bbsdata::conference_record::kMessageCounter, facts.last_number);
        end_if_failed(board.conference_file.write_record(conference));
        report.say("  repaired: " + std::string(bbsdata::kConferenceFileName) + " record " + std::to_string(conference) +
                   ": message_counter raised from " + std::to_string(facts.counter) + " to " +
                   std::to_string(facts.last_number));
      };
    }
    if (!options.repair) repair = nullptr;
    if (repair) {
      if (std::string why = repairs.make_backup(repaired_file); !why.empty()) {
        report.found(finding, false, "no backup could be made");
        cannot_read(why);
      }
    }
    report.found(finding, repair != nullptr, why_left);
    if (repair) repair();
  }
  board.conference_file.release_record();
  board.conference_file.close();
  report.checked_conference(facts.whole_headers);
  report.summary("conference " + std::to_string(conference) + ": " + std::to_string(facts.whole_headers) + " messages",
                 false);
}

// M0007.HDR and the like beyond the last conference of MCONF.DAT.
std::vector<Finding> check_extra_message_bases(const bbsdata::Board& board) {
  namespace fs = std::filesystem;
  std::vector<Finding> findings;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(platform::resolve_path(board_path(board, "MWORK")), error)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 9 || (name[0] != 'M' && name[0] != 'm') || name[name.size() - 4] != '.') continue;
    std::string digits = name.substr(1, name.size() - 5);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string extension = name.substr(name.size() - 3);
    for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (extension != "HDR" && extension != "TXT") continue;
    long conference = std::strtol(digits.c_str(), nullptr, 10);
    if (conference > board.conference_count)
      findings.push_back({"MWORK\\" + name, 0, "extra_message_base",
                          "conference " + std::to_string(conference) + " is beyond the " +
                              std::to_string(board.conference_count) + " conferences of MCONF.DAT"});
  }
  return findings;
}

void check_board(bbsdata::Board& board, Report& report) {
  std::vector<UserNames> users;
  read_records(board.user_file, INT32_MAX, [&](bbsdata::ConstBytes run) { add_user_names(run, users); });
  std::vector<std::uint8_t> user_index = read_index(board.user_index_file);
  std::vector<std::uint8_t> alias_index = read_index(board.alias_index_file);
  std::vector<Finding> findings = check_name_indexes(users, user_index, alias_index);
  for (Finding& f : check_extra_message_bases(board)) findings.push_back(std::move(f));
  for (const Finding& f : findings) report.found(f, false);
  report.checked_users(users.size());
  report.summary("board: " + std::to_string(board.conference_count) + " conferences, " +
                     std::to_string(users.size()) + " users",
                 true);
}

// A journal left in a start directory: a mailing that was cut off, which
// the same command run again from there finishes. A note, not damage.
void check_journal(const std::string& start_dir, Report& report) {
  message::RunValues values;
  values.start_dir = start_dir;
  const std::string path = run::journal_path(values);
  const run::JournalFile found = run::read_journal(path);
  Finding finding;
  finding.file = path;
  finding.severity = Severity::note;
  switch (found.state) {
    case run::JournalFile::State::absent: return;
    case run::JournalFile::State::sound:
      finding.kind = "cut_off_mailing";
      finding.detail = "a mailing into conference " + std::to_string(found.key.conference) + " of " +
                       found.key.board + " was cut off after " + std::to_string(found.postings.size()) +
                       " postings (" + run::mailing_text(found.key) +
                       "): run the same command from that directory again to finish it";
      break;
    case run::JournalFile::State::damaged:
      finding.kind = "damaged_journal";
      finding.detail = "the journal is damaged (" + found.problem + "): varo ignores it";
      break;
    case run::JournalFile::State::unreadable:
      finding.kind = "unreadable_journal";
      finding.detail = "the journal cannot be read (" + found.problem + "): varo ignores it";
      break;
  }
  report.found(finding, false);
}

}  // namespace

int check_main(int argc, char** argv) {
  platform::guard_standard_streams("varo-check");
  // A report that was lost proves nothing about the board: not status 1,
  // which says that damage was found.
  platform::set_lost_output_status(2);
  Options options;
  switch (parse_options(argc, argv, options)) {
    case Parsed::run: break;
    case Parsed::help:
      platform::write_stdout(std::string(kUsage) + "\n");
      return platform::finish_stdout(0);
    case Parsed::version:
      platform::write_stdout(std::string("varo-check ") + platform::kVersionText + "\n");
      return platform::finish_stdout(0);
    case Parsed::wrong:
      platform::write_stderr_line(kUsage);
      return platform::finish_stdout(2);
  }
  std::error_code error;
  if (!std::filesystem::is_directory(platform::resolve_path(options.board), error))
    cannot_read("no board in " + options.board + ": " +
                (error ? error.message() : std::string("no such directory")));
  bbsdata::Board board;
  // The board's files are opened by their DOS names, in upper case: the
  // directory as given is preferred, so that a case variant beside it (bbs
  // and BBS) is never read, or repaired, in its place.
  board.directory = platform::is_absolute_path(options.board) ? options.board
                                                              : platform::current_directory() + "/" + options.board;
  platform::prefer_spelling(board.directory);
  board.read_only_files = !options.repair;
  end_if_failed(bbsdata::open_data_files(board));
  if (board.lock_kind == platform::LockKind::none)
    platform::write_stderr_line(run::board_without_locks_line(board.directory));
  std::vector<int> conferences = options.conferences;
  const bool whole_board = conferences.empty();
  for (int c = 1; whole_board && c <= board.conference_count; ++c) conferences.push_back(c);
  Report report(options);
  Repairs repairs(board, options, report);
  for (int conference : conferences) {
    if (conference > board.conference_count)
      cannot_read("no conference " + std::to_string(conference) + " on the board in " + options.board + " (it has " +
                  std::to_string(board.conference_count) + ")");
    check_one_conference(board, conference, options, report, repairs);
  }
  if (whole_board) check_board(board, report);
  for (const std::string& start_dir : options.start_dirs) check_journal(start_dir, report);
  return platform::finish_stdout(report.finish());
}

}  // namespace tools
