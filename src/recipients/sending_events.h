// What the command line's forms and the sending modes report (see
// message/events.h).
#pragma once
#include <cstdint>
#include <string>

#include "bbsdata/record_fields.h"
#include "message/stop.h"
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

using message::Refusal;

class SendingEvents : public posting::PostingEvents {
 public:
  // A record the scan of a level or a name has read.
  virtual void record_scanned(const ScannedRecord& scanned) = 0;
  // The scan has read its last record.
  virtual void scan_finished() = 0;
  // A form or a mode refused: the run stops after it.
  virtual void refused(const Refusal& refusal) = 0;
};

// A refusal reported (the run shows and logs it at once) and the stop
// that ends the stage with it.
inline message::Stop refuse(SendingEvents& events, Refusal refusal) {
  events.refused(refusal);
  return message::Stop::refused_for(std::move(refusal));
}

}  // namespace recipients
