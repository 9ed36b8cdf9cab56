// The values of one run that the entry routine takes from the command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace run {

// Capacities of the fixed fields; longer texts are cut with bbs::cut_text.
inline constexpr std::size_t kFromArgCapacity = 34;
inline constexpr std::size_t kToArgCapacity = 34;
inline constexpr std::size_t kSubjectArgCapacity = 44;
inline constexpr std::size_t kUploadNameCapacity = 13;
// Host paths are not cut (a cut path names another file): a start directory
// or message file path longer than this is refused.
inline constexpr std::size_t kHostPathCapacity = 4095;

struct RunValues {
  std::string version_text = "v2.00b3";
  std::string start_dir;           // the current directory at start (host path)
  std::string from_arg;            // raw sender form
  std::string to_arg;              // raw recipient form
  std::string subject_arg;         // raw subject form
  std::int16_t private_flag = 0;   // 1 when <Private> begins with the digit 1
  std::int16_t conference_number = 0;
  std::string message_file_arg;    // <File> as given
  std::string message_file_path;   // start_dir, a backslash, <File>
  bool no_check = false;           // Param1 "NoCheck@": no placeholder expansion
  std::string upload_name;         // Param1 after its last backslash, lower case
  bool upload_name_given = false;
};

extern RunValues values;

}  // namespace run
