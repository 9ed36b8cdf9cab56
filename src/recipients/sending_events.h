// What the command line's forms and the sending modes report (see
// message/events.h).
#pragma once
#include <cstdint>
#include <string>

#include "bbsdata/record_fields.h"
#include "posting/posting_events.h"

namespace recipients {

// A user record a scan has read: its number, its bytes (valid during the
// event only), whether the scan chose it (a posting to it follows), and how
// many messages the run has posted so far.
struct ScannedRecord {
  std::int32_t number = 0;
  bbsdata::ConstBytes record;
  bool chosen = false;
  std::int32_t found = 0;
  // The user's name as the record holds it.
  std::string name() const;
};

// Why a form or a sending mode refuses to go on, with its data; the run
// has its texts.
struct Refusal {
  enum class Reason {
    name_too_long,       // text: the name; which: "From" or "To"
    list_path_too_long,  // text: the /B= path
    list_too_large,      // text: the list's path; number: the most bytes a list may have
    list_not_opened,     // text: the list's path
    too_many_names,      // text: the list's path
    form_chooses_nobody, // text: the To form; nothing is shown
    no_such_node,        // text: NODE_NUMBER as written; number: the node it reads as
    no_such_user_number, // /T=#xxx names no user record
  };
  Reason reason;
  std::string text;
  std::string which;
  std::int64_t number = 0;
  // The line for standard error and the log, when the refusal has one.
  std::string diagnostic;
};

class SendingEvents : public posting::PostingEvents {
 public:
  // A record the scan of a level or a name has read.
  virtual void record_scanned(const ScannedRecord& scanned) = 0;
  // The scan has read its last record.
  virtual void scan_finished() = 0;
  // A form or a mode refused: the run stops after it.
  virtual void refused(const Refusal& refusal) = 0;
};

}  // namespace recipients
