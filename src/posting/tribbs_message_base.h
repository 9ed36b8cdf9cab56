// The board's TriBBS message base: for each conference the texts of
// MWORK\M%04d.TXT, the headers of MWORK\M%04d.HDR and the message counter
// in the conference's record of MWORK\MCONF.DAT, written under the locks
// that the board's DOS nodes honour (the order is at the code).
#pragma once
#include "bbsdata/catalogue.h"
#include "posting/message_base.h"

namespace posting {

class TriBBSMessageBase final : public MessageBase {
 public:
  // The board's conference and header files are opened and closed here;
  // the board outlives the base.
  explicit TriBBSMessageBase(bbsdata::Board& board) : board_(board) {}

  bbsdata::FileResult<PostedMessage> post(int conference, const std::vector<std::string>& lines,
                                      const HeaderFields& header) override;
  bbsdata::FileResult<bool> holds_whole_message(int conference, std::int32_t number) override;

 private:
  bbsdata::Board& board_;
};

}  // namespace posting
