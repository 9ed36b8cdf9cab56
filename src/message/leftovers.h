// What an interrupted run left in the start directory, settled before the
// letter is read.
//
// The DOS program worked on the letter in place: it copied the user's text
// to varofile.tmp, appended the signature line to the letter, and in every
// posting renamed the letter to varo1.$$$ while varofile.pre, the expanded
// copy, took its name. Killed at any point, it left the user's clean text
// in varofile.tmp, and a letter that is signed, expanded or missing.
// Earlier builds of this program did the same and also wrote the letter's
// host path to varofile.nam, the owner record.
//
// Nothing here ever removes a file that may hold the only copy of a text:
// a leftover is removed only once it is proven to be a copy of what the
// letter then holds, and the letter is written (in place) only when
// varofile.tmp is proven to be the user's text. What cannot be proven
// stops the run with every file as it was.
#pragma once
#include <string>

#include "message/stop.h"
#include "message/events.h"
#include "message/run_values.h"

namespace message {

// The names, exactly as spelled; a case variant is not the program's.
inline constexpr const char* kBackupName = "varofile.tmp";    // the user's text, byte for byte
inline constexpr const char* kExpandedName = "varofile.pre";  // expanded copy being written
inline constexpr const char* kHeldName = "varo1.$$$";         // the signed text during a posting
inline constexpr const char* kOwnerName = "varofile.nam";     // the letter the backup belongs to

// The signature line exactly as the DOS program, and the earlier builds,
// appended it.
inline constexpr const char* kDosSignatureLine = "By VARO v2.00b3 \r\n";

// Settles the leftovers for this run's letter (letter_path, the host path
// of the run's message file, which changes when an owner record's restore
// brings back the name as the command line spells it). Regular files at the exact names count; a
// directory, FIFO, device or symlink there is left alone and never opened
// through. Reports what it put back, removed or kept (leftovers_settled),
// and why it stops (leftovers_refused). Stops the run (status 255)
// when leftovers cannot be proven to be copies, naming them and what the
// sysop should do; nothing is changed then.
[[nodiscard]] Stop settle_leftovers(const RunValues& values, Events& events, std::string& letter_path);

}  // namespace message
