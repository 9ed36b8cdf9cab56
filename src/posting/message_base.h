// The message base a posting goes into, whatever its files: one message is
// posted whole (its text stored, a number taken from the conference's
// counter, its header written), or, when a step fails, what was done is put
// back, so that no reader meets half a message and no number is used up.
// The board's own format is TriBBSMessageBase (posting/tribbs_message_base.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/file_status.h"

namespace posting {

// What the posting tells the base about a message; where its text lies and
// its number are the base's.
struct HeaderFields {
  std::string from_name, to_name, subject, date_time;
  bool private_message = false;
};

struct PostedMessage {
  std::int32_t number = 0;
};

class MessageBase {
 public:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;
  virtual ~MessageBase() = default;

  // Posts the text, the stored lines one after the other, into conference.
  virtual bbsdata::FileResult<PostedMessage> post(int conference, const std::vector<std::string>& lines,
                                              const HeaderFields& header) = 0;
  // Whether the conference holds message number with its whole text: its
  // header is there and points at a text that lies in full in the base. A
  // conference without files holds nothing; nothing is created or changed.
  virtual bbsdata::FileResult<bool> holds_whole_message(int conference, std::int32_t number) = 0;
};

}  // namespace posting
