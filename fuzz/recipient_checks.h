// What must hold of the recipient request after any command line the
// parser accepted: every text within its field. (A form it does not know,
// /D=MONTH or /T=@X, is accepted with no sending mode: nothing is sent.)
#pragma once
#include "fuzz_support.h"
#include "recipients/command_line.h"

namespace fuzzing {

inline void check_request(const recipients::RecipientRequest& r) {
  if (r.sender_name.size() > recipients::kNameCapacity) fail("sender name too long");
  if (r.subject_text.size() > recipients::kSubjectCapacity) fail("subject too long");
  if (r.target_name.size() > recipients::kNameCapacity) fail("target name too long");
  if (r.broadcast_path.size() > recipients::kBroadcastPathCapacity) fail("broadcast path too long");
  if (r.date_value.size() > recipients::kDateValueCapacity) fail("date value too long");
  if (r.broadcast_names.size() > recipients::kMaxBroadcastNames) fail("more broadcast names than allowed");
  for (const std::string& name : r.broadcast_names) {
    if (name.size() > recipients::kNameCapacity) fail("broadcast name too long");
    if (name.find('\n') != std::string::npos) fail("broadcast name holds a line end");
  }
}

}  // namespace fuzzing
