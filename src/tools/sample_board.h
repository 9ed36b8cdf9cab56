// The sample-board builder: writes a complete, consistent TriBBS tree for
// tests, the demo and the benchmark. Nothing in it comes from a real board.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct SampleUser {
  std::string name;
  std::string alias;
  std::string city;
  std::string phone;
  std::string birth_date;   // "MM-DD-YY"
  std::string last_on;      // "MM-DD-YY HH:MM"
  std::int16_t security_level = 10;
  std::int16_t calls = 0;
  std::int32_t messages_posted = 0;
};

struct SampleBoardOptions {
  // 0: the default cast of a dozen users (several levels, aliases, one whose
  // birthday is the build day). More than the cast: generated users
  // after it, named from syllables ("Aln Ashford", ...); fewer: just the cast.
  int user_count = 0;
  int conference_count = 6;      // conference 2 has flag bit 0 set
  bool full_size_index = true;   // index files of all 65521 slots
  std::string board_name = "Harbour Light BBS";
};

struct SampleBoard {
  std::string directory;            // the TRIBBS_PATH of the board
  std::vector<SampleUser> users;    // user n is users[n - 1]
  int conference_count = 0;
  std::vector<std::int32_t> message_counters;  // per conference, from 1
  std::string node1_user;           // the user on node 1 in WHOSON.DAT
  int birthday_user = 0;            // the cast user born on the build day; 0 when none
  bool full_size_index = true;      // as built; rewrite_users keeps it
  int total_nodes = 4;              // records in WHOSON.DAT, total_nodes in SYSDAT1.DAT
  int file_area_count = 3;          // records in FAREA.DAT
};

// The host path of a BBS file named as the BBS spells it (MWORK\USERS.DAT)
// below directory, found as the run finds it (any letter case); a file that
// is not there yet keeps the BBS's spelling.
std::string board_file_path(const std::string& directory, const std::string& bbs_name);

// Writes SYSDAT1.DAT, MWORK\MCONF.DAT, MWORK\USERS.DAT, MWORK\USERS.IDX,
// MWORK\ALIAS.IDX, MWORK\USERS.SPM, MWORK\USERS.SPF, MWORK\FAREA.DAT and
// MWORK\WHOSON.DAT below directory (created when missing), with upper-case
// file names as the BBS writes them.
SampleBoard build_sample_board(const std::string& directory, const SampleBoardOptions& options = {});

// Removes what a sample board consists of below directory, in any letter
// case: the files build_sample_board writes and every message base file
// MWORK\M*.HDR and MWORK\M*.TXT, so that a board built there afterwards
// is exactly the sample. Other files stay.
void remove_sample_board_files(const std::string& directory);

// An entry named MWORK, in any letter case, directly below directory that
// is a symlink, which the board's files would be removed and written
// through (into another board's directory, perhaps); empty when there is
// none.
std::string linked_mwork_entry(const std::string& directory);

// Writes USERS.DAT anew with exactly these users and rebuilds the index
// files, USERS.SPM and USERS.SPF to match (for tests that need a particular
// cast). The other files, WHOSON.DAT among them, stay as they are.
void rewrite_users(SampleBoard& board, const std::vector<SampleUser>& users);

// Writes VARO.CFG into start_directory for this board.
struct SampleConfig {
  std::string tribbs_path;
  std::string node_number = "1";
  std::string video_mode = "DIRECT";
  bool log_on = true;
  std::string dont_add_reg;  // the list as written, e.g. "3,5"
};
void write_sample_config(const std::string& start_directory, const SampleConfig& config);

}  // namespace tools
