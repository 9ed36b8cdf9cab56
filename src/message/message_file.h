// The user's message file: read once, whole, at the start of the run, and
// never written. The signature line, the Ctrl-Z cut and every recipient's
// placeholders are applied to the bytes in memory. Older builds of the
// program kept a backup and working copies in the start directory; what a
// killed run of theirs left behind is put back or removed at the start.
#pragma once
#include <string>
#include <vector>

#include "message/run_context.h"
#include "platform/host_file.h"

namespace message {

// The names older builds used in the start directory.
inline constexpr const char* kBackupName = "varofile.tmp";    // the user's text, byte for byte
inline constexpr const char* kExpandedName = "varofile.pre";  // expanded copy being written
inline constexpr const char* kHeldName = "varo1.$$$";         // the text during a posting
inline constexpr const char* kOwnerName = "varofile.nam";     // which file the backup belongs to

// The host path of <File>: relative to the start directory; a host or DOS
// absolute path is taken as it is.
std::string message_path_for(const RunValues& values, const std::string& file);

// The user's text as the run posts it, before expansion: its bytes up to a
// Ctrl-Z and, unless the conference is listed, the signature line.
std::string signed_text(const RunContext& run, std::string bytes, int conference);

// "By VARO " and the version.
std::string signature_line(const RunValues& values);
bool conference_without_signature(const Settings& settings, int conference);

// A file of the program's own that the message file must not be.
struct OwnFile {
  platform::FileIdentity identity;
  std::string name;  // for the message: "VARO.CFG", "varo.log", ...
};

// The message file read whole under a shared lock of its bytes: only a
// regular file (a symlink to one is fine), opened so that a FIFO cannot
// block, and never one of the own files. NUL bytes are dropped (a BBS
// reader would end the text at one). When refused, `refusal` is the text
// to show and nothing was touched.
struct MessageFileRead {
  bool ok = false;
  std::string bytes;
  std::string refusal;
  std::string reason;  // why, for the line on standard error
};
MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files);

// VARO.CFG, the log and the run lock, as far as they exist.
std::vector<OwnFile> own_files_of_the_run(const RunContext& run);

// Takes the start directory's turn, puts back what an older build's killed
// run left changed, reads the message file, prepares the signed text (the
// run's prepared_text) and shows the title. Stops the run, with the message
// file untouched, when it cannot be read or is refused.
[[nodiscard]] Outcome prepare_message_file(RunContext& run);

// Puts back the text that an older build's killed run left in varofile.tmp
// over the file its owner record names (that exact host path), and removes
// the leftovers at the temporary names (regular files and symlinks only,
// by exact name). Nothing that is the message file (at message_path) itself
// is touched. True when a text was put back.
bool recover_interrupted_run(RunContext& run, const std::string& message_path);

}  // namespace message
