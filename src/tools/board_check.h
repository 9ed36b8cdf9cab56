// Checks of a board's message bases and name indexes, as varo-check runs
// them and varo-list applies them to each header it shows. The checks work
// on bytes already read; reading under the board's locks and the repairs
// are varo-check's (check_command.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_fields.h"

namespace tools {

enum class Severity { damage, note };

// One thing found: the file by its BBS name (MWORK\M0001.HDR), the record
// (from 1; 0 for the file as a whole), a short kind and what is wrong.
struct Finding {
  std::string file;
  std::int64_t record = 0;
  std::string kind;
  std::string detail;
  Severity severity = Severity::damage;
  // For bytes of the file that no record points to: where they begin and
  // how many they are (offset -1 for every other finding).
  std::int64_t offset = -1;
  std::int64_t length = 0;
};

// The line a finding is reported as: "MWORK\M0001.HDR record 3: text_outside: ...".
std::string finding_line(const Finding& finding);
// The same as one JSON object on one line (file, record, kind, severity,
// detail, and offset and length for bytes no record points to).
std::string finding_json(const Finding& finding);

// What is wrong with one header against the text file it points into:
// empty when it is sound. The text must lie inside the file and hold
// exactly one 0 byte, at its end; the stored hashes must be those of the
// stored names.
std::string header_damage(bbsdata::ConstBytes header, const std::vector<std::uint8_t>& texts,
                          const std::string& text_file);

// What the checks of one conference found out, for the repairs.
struct ConferenceFacts {
  std::int64_t whole_headers = 0;      // headers in the header file
  std::int64_t header_file_size = 0;
  std::int64_t text_file_size = 0;
  std::int64_t referenced_end = 0;     // where the last bytes that a header points to end
  std::int32_t last_number = 0;        // of the last header
  std::int32_t counter = 0;            // the conference record's message_counter
  // Every header's text lies in the file, whole and apart from the others:
  // only then are bytes that no header points to known to be no message's.
  bool texts_sound = true;
};

// Every check of one conference: its header file, its text file and its
// record of MCONF.DAT, as read.
std::vector<Finding> check_conference(int conference, bbsdata::ConstBytes conference_record,
                                      const std::vector<std::uint8_t>& headers,
                                      const std::vector<std::uint8_t>& texts, ConferenceFacts& facts);

// The two names of a user record that the indexes find it by (an unused
// record has no name).
struct UserNames {
  std::string name, alias;
};
// Appends the names of each whole user record of the bytes.
void add_user_names(bbsdata::ConstBytes user_records, std::vector<UserNames>& users);

// The users' names (user n is element n - 1) and both name indexes, as
// read: every user found through USERS.IDX (and ALIAS.IDX for an alias)
// with the BBS's hash and probing, every slot in use pointing to a user
// that carries its name.
std::vector<Finding> check_name_indexes(const std::vector<UserNames>& users,
                                        const std::vector<std::uint8_t>& user_index,
                                        const std::vector<std::uint8_t>& alias_index);

}  // namespace tools
