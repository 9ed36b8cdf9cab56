// The user's message file: read once, whole, at the start of the run. The
// signature line, the Ctrl-Z cut and every recipient's placeholders are
// applied to the bytes in memory. The one time it is written is when an
// interrupted run (the DOS program's, or an earlier build's) left it
// changed and its text is proven to be in the backup (leftovers.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message/run_values.h"
#include "platform/host_file.h"

namespace message {

// <File> given as "-": the letter comes from standard input (a file of that
// name is given as ./-).
inline constexpr std::string_view kStandardInput = "-";

// The mailing's journal in the start directory (run/journal.h): one of the
// run's own files.
inline constexpr const char* kJournalName = "varo.jnl";
bool is_standard_input(const std::string& file);

// The host path of <File>: relative to the start directory; a host or DOS
// absolute path is taken as it is; "-" stays "-".
std::string message_path_for(const RunValues& values, const std::string& file);
// The same, and the identity of the file it names (unknown when none).
std::string message_path_for(const RunValues& values, const std::string& file, platform::FileIdentity& identity);

// The user's text as the run posts it, before expansion: its bytes up to a
// Ctrl-Z and, unless the conference is listed or the text ends with the
// signature line already (CR LF or LF after it), the signature line.
std::string signed_text(const RunSetup& setup, std::string bytes, int conference);

// "By VARO " and the version.
std::string signature_line(const RunValues& values);
bool conference_without_signature(const Settings& settings, int conference);

// The largest letter read, checked before reading: a message holds 193
// lines, and a file far beyond that is no letter (it would only exhaust
// memory). varofile.tmp and the other leftovers are held to it too.
inline constexpr std::int64_t kLetterMaxBytes = std::int64_t{16} << 20;
// Why a letter of that many bytes is refused.
std::string too_large_text(std::int64_t size);

// A file of the program's own that the message file must not be.
struct OwnFile {
  platform::FileIdentity identity;
  std::string name;  // for the message: "VARO.CFG", "varo.log", ...
};

// The mark a Windows editor puts before UTF-8 text. It belongs to no text:
// at the very start of the letter, a list or VARO.CFG it is dropped (in
// memory; the file stays as it is), anywhere else it is text like any other.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The bytes without the mark at their start, when they begin with it.
void drop_byte_order_mark(std::string& bytes);

// The message file read whole under a shared lock of its bytes: only a
// regular file (a symlink to one is fine), opened so that a FIFO cannot
// block, and never one of the own files. A byte-order mark at its start is
// dropped, and so are NUL bytes (a BBS reader would end the text at one).
// When refused, `refused` says why (the run has the texts) and nothing was
// touched. The path "-" reads standard input to its end instead (not a
// terminal; never one of the own files), with the same rules for the bytes.
struct MessageFileRead {
  enum class Refused {
    none,
    cannot_open,  // the letter at `path` cannot be opened (or is no text file, or an own file)
    cannot_read,  // the letter at `path` cannot be read
    interrupted,  // a signal stopped the read
  };
  bool ok = false;
  std::string bytes;
  Refused refused = Refused::none;
  bool standard_input = false;  // the letter was to come from standard input
  std::string path;    // the letter's path as given, or "standard input"
  std::string reason;  // why, for the line on standard error
  bool reason_shown = true;  // the reason also goes into the run's text
};
MessageFileRead read_message_file(const std::string& path, const std::vector<OwnFile>& own_files);

// VARO.CFG, the log and the file that carries the start directory's turn
// (lock_name "VARO.CFG" or "varo.lck"; not open when the run has none), as
// far as they exist.
std::vector<OwnFile> own_files_of_the_run(const RunSetup& setup, const platform::HostFile& lock,
                                          const std::string& lock_name);

// The letter as every posting of the run takes it: its signed text before
// expansion, and whether it is UTF-8 to be posted as code page 437.
struct PreparedText {
  bool convert = false;
  std::string text;
};

}  // namespace message
