// Placeholders @KEYWORD@ in the message file, filled per recipient from the
// recipient's user record, the system record and the run.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/file_status.h"
#include "bbsdata/record_fields.h"
#include "message/message_file.h"
#include "message/run_values.h"

namespace message {

inline constexpr int kTemplateKeywordCount = 33;
extern const std::array<const char*, kTemplateKeywordCount> template_keywords;
using TemplateValues = std::array<std::string, kTemplateKeywordCount>;

// What the placeholders of one posting are filled from: the run's values,
// the board (its conference, file-area and user counts), the recipient's
// user record (all zeros for a recipient who is no user of the board) and
// the system record as the run last read it. Both records are values the
// caller hands in; no record file's buffer is read for them.
struct TemplateSources {
  const RunSetup& setup;
  bbsdata::Board& board;
  bbsdata::ConstBytes recipient;
  bbsdata::ConstBytes system;
};

// The replacement texts, whole (not cut).
bbsdata::FileResult<TemplateValues> fill_template_values(const TemplateSources& sources);

// Replaces the leftmost placeholder until no @ is left: an unknown keyword
// and @@ become one space, an @ without a second one on the line is kept as
// written with the rest of the line. A replacement text holding
// placeholders of its own is expanded again, a bounded number of times, so
// the pass always ends. A Ctrl-Z or NUL byte in a value is dropped: each
// would end the text.
std::string expand_line(const std::string& line, const TemplateValues& values);

// The message file's text (decoded DOS text) for the recipient: converted
// from UTF-8 when convert says the message file is UTF-8, and every line
// that holds an @ expanded unless NoCheck@ was given.
bbsdata::FileResult<std::string> expand_message_text(const TemplateSources& sources, const std::string& text,
                                                     bool convert);

// The template pass of one posting: the lines the message stores of the
// prepared text (DOS text bytes) expanded for the recipient, and what
// it changed without a word otherwise ("line 3: unknown keyword @FRIST@
// replaced by a blank", a line cut in the middle of a word, characters
// transliterated or replaced, "line 2: 1 Ctrl-Z or NUL byte dropped from
// the value of @PHONE@", lines beyond the 193 stored). The pass stops
// once the stored text is complete; nothing is written.
struct StoredText {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};
bbsdata::FileResult<StoredText> stored_text_for_recipient(const TemplateSources& sources, const PreparedText& text);

}  // namespace message
