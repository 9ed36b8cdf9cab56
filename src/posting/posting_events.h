// What a posting reports while it posts (see message/events.h).
#pragma once
#include <cstdint>
#include <string>

#include "message/events.h"

namespace posting {

// One message as the sending mode hands it over: who sends it, to whom,
// under which subject, and the mode text its log entry carries.
struct Letter {
  std::string sender, recipient, subject, mode_text;
};

// The counters a posting raises once its message is in the base, in the
// order it raises them.
enum class Counter {
  sender_posted,      // the sender's messages posted
  recipient_waiting,  // the recipient's messages waiting in the conference
  system_today,       // the system record's messages today
};

class PostingEvents : public message::Events {
 public:
  // The posting of the letter begins (its log entry is this event's).
  virtual void posting_started(const Letter& letter) = 0;
  // Its header is written: the message is in the base under this number.
  virtual void header_written(std::int32_t number) = 0;
  // A counter was raised (or skipped for a name that is no user's).
  virtual void counter_raised(Counter counter) = 0;
  // The posting is whole.
  virtual void posting_done() = 0;
};

}  // namespace posting
