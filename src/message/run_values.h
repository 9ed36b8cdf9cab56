// What the command line and VARO.CFG said of one run, as the layers below
// the driver read it: one value, made by the driver before the board is
// opened and passed down read-only (a stage that finds something the run
// must change returns it, and the driver keeps it).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/version.h"

namespace message {

// Capacities of the fixed fields; longer texts are cut with bbsdata::cut_text.
inline constexpr std::size_t kSubjectArgCapacity = 44;
inline constexpr std::size_t kUploadNameCapacity = 13;
// Host paths are not cut (a cut path names another file): a start directory
// or message file path longer than this is refused.
inline constexpr std::size_t kHostPathCapacity = 4095;

// The values the entry routine takes from the command line.
struct RunValues {
  std::string version_text = platform::kVersionText;
  std::string start_dir;           // the current directory at start (host path)
  std::string from_arg;            // raw sender form
  std::string to_arg;              // raw recipient form
  std::string subject_arg;         // raw subject form
  std::int16_t private_flag = 0;   // 1 when <Private> begins with the digit 1
  std::int16_t conference_number = 0;
  std::string conference_arg;      // <Conf> as given
  std::string message_file_arg;    // <File> as given
  std::string message_file_path;   // start_dir, a backslash, <File>
  bool no_check = false;           // Param1 "NoCheck@": no placeholder expansion
  std::string upload_name;         // Param1 after its last backslash, lower case
  bool upload_name_given = false;
};

inline constexpr std::size_t kNodeNumberCapacity = 3;
inline constexpr std::size_t kNoSignatureItemCapacity = 5;
inline constexpr int kNoSignatureSlots = 10;

// VARO.CFG: six bracketed statements in the start directory.
struct Settings {
  std::string bbs_path;           // TRIBBS_PATH
  std::string node_number_text;   // NODE_NUMBER, at most 3 characters
  bool direct_video = false;      // VIDEO_MODE DIRECT
  std::string log_path;           // LOG_MODE ON: start_dir + "\varo.log" (whether it is kept is the run's)
  std::array<std::int16_t, kNoSignatureSlots> no_signature_confs{};
  int no_signature_count = 0;
};

// The run's values and its settings, as one read-only value.
struct RunSetup {
  RunValues values;
  Settings settings;
};

// Ends the log's record of a completed run (and of a broadcast list that
// could not be opened).
inline constexpr const char* kLogSeparator = "                         -------------------\n";

}  // namespace message
