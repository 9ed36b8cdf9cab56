// A message base held in memory, for tests of the posting: the messages in
// the order posted, numbered per conference from a counter the test may
// set, and a failure the test may plant for the next posting, which then
// keeps nothing.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "posting/message_base.h"

namespace testing_support {

class MemoryMessageBase final : public posting::MessageBase {
 public:
  struct Message {
    int conference = 0;
    std::int32_t number = 0;
    std::string text;  // the stored lines, one after the other
    posting::HeaderFields header;
  };

  bbsdata::FileResult<posting::PostedMessage> post(int conference, const std::vector<std::string>& lines,
                                               const posting::HeaderFields& header) override {
    bbsdata::FileResult<posting::PostedMessage> posted;
    posted.status = fail_next;
    fail_next = bbsdata::FileStatus::success();
    if (!posted.ok()) return posted;
    Message m{conference, ++counters[conference], {}, header};
    for (const std::string& line : lines) m.text += line;
    messages.push_back(m);
    posted.value.number = m.number;
    return posted;
  }

  bbsdata::FileResult<bool> holds_whole_message(int conference, std::int32_t number) override {
    for (const Message& m : messages)
      if (m.conference == conference && m.number == number) return {bbsdata::FileStatus::success(), true};
    return {bbsdata::FileStatus::success(), false};
  }

  std::map<int, std::int32_t> counters;  // the last number taken in each conference
  bbsdata::FileStatus fail_next;  // what the next posting fails with, when not ok
  std::vector<Message> messages;
};

}  // namespace testing_support
