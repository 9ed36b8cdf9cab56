// The life cycle of the user's message file: a backup in varofile.tmp, the
// signature line, and the restore that puts the user's bytes back, at the
// end of the run, on every stop, and after a run that was killed.
#pragma once
#include <string>

namespace posting {

inline constexpr const char* kBackupName = "varofile.tmp";    // the user's text, byte for byte
inline constexpr const char* kExpandedName = "varofile.pre";  // expanded copy being written
inline constexpr const char* kHeldName = "varo1.$$$";         // the text during a posting
inline constexpr const char* kOwnerName = "varofile.nam";     // which file the backup belongs to

// Whether the user's text is UTF-8 to be posted as code page 437; found
// when the message file is prepared.
extern bool convert_message_text;

// The user's text as the run posts it, before expansion: its bytes and,
// unless the conference is listed, the signature line.
std::string signed_text(const std::string& bytes, int conference);

// A file of the start directory, by its full path.
std::string start_dir_file(const std::string& name);

// "By VARO " and the version.
std::string signature_line();
bool conference_without_signature(int conference);

// Puts back a message file that an interrupted run left changed, checks the
// message file, backs it up, appends the signature line unless the
// conference is listed, and shows the title. Ends the run, with the message
// file untouched, when it is missing or cannot be backed up.
void prepare_message_file();
// End of the run: the user's text back in place, the temporary files gone.
void restore_after_run();
// Puts back the text of an interrupted run; true when there was one.
bool recover_interrupted_run();

}  // namespace posting
