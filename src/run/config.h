// VARO.CFG: the program's settings, six bracketed statements in the start
// directory, plus optional [DRIVE_x=/host/dir] drive mappings.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace run {

inline constexpr std::size_t kExtractCapacity = 71;
inline constexpr std::size_t kNodeNumberCapacity = 3;
inline constexpr std::size_t kNoSignatureItemCapacity = 5;
inline constexpr int kNoSignatureSlots = 10;

struct Settings {
  std::string bbs_path;           // TRIBBS_PATH
  std::string node_number_text;   // NODE_NUMBER, at most 3 characters
  bool direct_video = false;      // VIDEO_MODE DIRECT
  bool log_enabled = false;       // LOG_MODE ON, while the log can be written
  std::string log_path;           // start_dir + "\varo.log"
  std::array<std::int16_t, kNoSignatureSlots> no_signature_confs{};
  int no_signature_count = 0;
};

extern Settings settings;

// Reads VARO.CFG from the current directory; ends the run on its errors.
// A run that only looks passes false and leaves the log alone.
void read_config(bool may_write_log = true);

// The text between the first `open` and the next `close` (or the end), at
// most 71 characters; *count gets the number of characters before `open`
// (the whole length when there is none, and the result is then empty).
std::string extract_between(std::string_view text, char open, char close, std::size_t* count);

}  // namespace run
