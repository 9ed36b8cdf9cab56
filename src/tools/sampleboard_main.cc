// varo-sampleboard DIR [--users N] [--conferences N] [--small-index] [--names FILE] [--force]
// Builds a sample TriBBS tree in DIR and prints who and what is in it.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <string>

#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/version.h"
#include "tools/sample_board.h"

namespace {

constexpr const char* kUsage =
    "usage: varo-sampleboard DIR [--users N] [--conferences N] [--small-index] [--names FILE] [--force]\n"
    "Writes a sample TriBBS board in DIR (a missing or empty directory) and prints who and what is in it.\n"
    "      --users N        N users in all: the cast of twelve, then generated ones (up to 65521;\n"
    "                       12 or fewer, the default 0 too: the cast alone)\n"
    "      --conferences N  N conferences (1 to 9999; default 6)\n"
    "      --small-index    index files cut after their last name instead of full-size ones\n"
    "      --names FILE     every user's name, one a line, in user-number order, to FILE\n"
    "      --force          write over a sample board in DIR (its BBS files and message bases go first)\n"
    "  -h, --help           this text\n"
    "      --version        the version\n";

int usage() {
  std::fputs(kUsage, stderr);
  return platform::finish_stdout(2);
}

bool is_empty_or_missing(const std::string& directory) {
  std::error_code error;
  if (!std::filesystem::exists(directory, error)) return true;
  return std::filesystem::is_directory(directory, error) && std::filesystem::is_empty(directory, error);
}

// A count option's value; one that is no number in low..high is said on
// standard error (the usage screen follows).
bool parse_count(const char* option, const char* text, int low, int high, int& value) {
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) {
    platform::write_stderr_line(std::string(option) + " " + text + ": not a number from " + std::to_string(low) +
                                " to " + std::to_string(high));
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::guard_standard_streams("varo-sampleboard");
  std::string directory;
  bool force = false;
  std::string names_file;  // every user's name, one a line, in user number order
  tools::SampleBoardOptions options;
  enum { kUsers = 1, kConferences, kNames, kForce, kSmallIndex, kVersion };
  static const option kOptions[] = {{"users", required_argument, nullptr, kUsers},
                                    {"conferences", required_argument, nullptr, kConferences},
                                    {"names", required_argument, nullptr, kNames},
                                    {"force", no_argument, nullptr, kForce},
                                    {"small-index", no_argument, nullptr, kSmallIndex},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, kVersion},
                                    {}};
  for (int opt; (opt = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case kUsers:
        if (!parse_count("--users", optarg, 0, 65521, options.user_count)) return usage();
        break;
      case kConferences:
        if (!parse_count("--conferences", optarg, 1, 9999, options.conference_count)) return usage();
        break;
      case kNames: names_file = optarg; break;
      case kForce: force = true; break;
      case kSmallIndex: options.full_size_index = false; break;
      case 'h':
        std::fputs(kUsage, stdout);
        return platform::finish_stdout(0);
      case kVersion:
        std::printf("varo-sampleboard %s\n", platform::kVersionText);
        return platform::finish_stdout(0);
      default: return usage();
    }
  }
  if (argc - optind > 1) return usage();
  if (argc - optind == 1) directory = argv[optind];
  if (directory.empty()) return usage();
  // The directory the board's files are written to, found as the writing
  // finds it: every component in any letter case (SRV_BBS is srv_bbs when
  // that exists). What is checked is what would be written over.
  const std::string target = platform::resolve_path(directory);
  if (!force && !is_empty_or_missing(target)) {
    platform::write_stderr_line(target + " is not empty" +
                                (target == directory ? "" : " (" + directory + " names it, in another letter case)") +
                                ": give --force to replace a sample board there (its BBS files and "
                                "message bases are removed first; other files stay)");
    return platform::finish_stdout(1);
  }
  // A symlink at DIR that names nothing: the board would be made where it
  // points, outside what was named.
  {
    std::error_code error;
    if (platform::entry_kind(target) == platform::EntryKind::symlink && !std::filesystem::exists(target, error)) {
      platform::write_stderr_line(target + " is a symlink to nothing: give the directory the board is to be built "
                                  "in, or make the one the link names");
      return platform::finish_stdout(1);
    }
  }
  // The board is written into the directory itself: a symlink at MWORK
  // would take the removal and the new files into the directory it names.
  if (const std::string linked = tools::linked_mwork_entry(target); !linked.empty()) {
    platform::write_stderr_line(linked + " is a symlink: the sample board is written only into " + target +
                                " itself, never through a link");
    return platform::finish_stdout(1);
  }

  try {
    if (force) tools::remove_sample_board_files(target);
    tools::SampleBoard board = tools::build_sample_board(target, options);
    if (!names_file.empty()) {
      // A regular file, as every file the program writes.
      std::string names;
      for (const tools::SampleUser& user : board.users) names += user.name + "\n";
      if (!platform::write_whole_file(names_file, names))
        throw std::runtime_error("cannot write " + names_file + ": " + platform::error_text(errno));
    }
    std::printf("Sample board in %s: %zu users, %d conferences\n", board.directory.c_str(), board.users.size(),
                board.conference_count);
    const std::size_t shown = board.users.size() < 20 ? board.users.size() : 20;
    for (std::size_t i = 0; i < shown; ++i) {
      const tools::SampleUser& user = board.users[i];
      std::printf("  %5zu  %-20s level %3d  born %s%s\n", i + 1, user.name.c_str(), user.security_level,
                  user.birth_date.c_str(), static_cast<int>(i + 1) == board.birthday_user ? "  (birthday today)" : "");
    }
    if (shown < board.users.size()) std::printf("  ... and %zu more\n", board.users.size() - shown);
    for (int c = 1; c <= board.conference_count && c <= 20; ++c)
      std::printf("  conference %d: %d messages%s\n", c, board.message_counters[static_cast<std::size_t>(c - 1)],
                  c == 2 ? " (flag bit 0 set)" : "");
    if (board.conference_count > 20) std::printf("  ... and %d more conferences\n", board.conference_count - 20);
    std::printf("  node 1: %s\n", board.node1_user.c_str());
  } catch (const std::exception& e) {
    platform::write_stderr_line(e.what());
    return platform::finish_stdout(1);
  }
  return platform::finish_stdout(0);
}
