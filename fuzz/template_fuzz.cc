// The placeholder pass with records as a hostile caller could leave them:
// fields full to the last byte without a NUL, placeholders, control bytes
// and percent signs inside the user's own texts.
//
// Input: the message line (up to and including the first LF), then the
// upload name (up to the next LF; none when empty), then bytes that fill
// the user record and then the system record, repeated to the end of both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/catalogue.h"
#include "bbsdata/layouts.h"
#include "fuzz_support.h"
#include "message/message_file.h"
#include "message/templates.h"
#include "run/run_output.h"
#include "run/config.h"

namespace {

std::string take_through_line_end(const std::string& bytes, std::size_t& at) {
  std::size_t end = bytes.find('\n', at);
  end = end == std::string::npos ? bytes.size() : end + 1;
  std::string piece = bytes.substr(at, end - at);
  at = end;
  return piece;
}

// The user record and then the system record, filled from the pattern.
struct Records {
  std::vector<std::uint8_t> user = std::vector<std::uint8_t>(bbsdata::user_record::kSize);
  std::vector<std::uint8_t> system = std::vector<std::uint8_t>(bbsdata::system_record::kSize);
};

Records fill_records(const std::string& pattern) {
  Records records;
  std::size_t k = 0;
  for (std::vector<std::uint8_t>* record : {&records.user, &records.system})
    for (std::uint8_t& byte : *record)
      byte = pattern.empty() ? 0 : static_cast<std::uint8_t>(pattern[k++ % pattern.size()]);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::setup();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  std::string line = take_through_line_end(bytes, at);
  std::string upload = take_through_line_end(bytes, at);
  if (!upload.empty() && upload.back() == '\n') upload.pop_back();
  run::Program program;
  run::RunContext& ctx = program.context;
  const Records records = fill_records(bytes.substr(at));
  ctx.setup.values.upload_name_given = !upload.empty();
  ctx.setup.values.upload_name = upload;
  ctx.setup.settings.node_number_text = "1";

  const message::TemplateSources sources{ctx.setup, ctx.board, records.user, records.system};
  message::TemplateValues values = message::fill_template_values(sources).value;
  std::size_t longest = 1;
  for (const std::string& value : values) longest = std::max(longest, value.size());
  std::string expanded = message::expand_line(line, values);
  // One placeholder per round, at most one round per @ of the line and a
  // fixed number more: the output cannot outgrow that many replacements.
  std::size_t rounds = static_cast<std::size_t>(std::count(line.begin(), line.end(), '@')) + 64;
  if (expanded.size() > line.size() + rounds * longest) fuzzing::fail("expanded line outgrew its bound");

  // The whole-text pass, as a message file would arrive in each encoding.
  for (bool convert : {false, true})
    if (!message::expand_message_text(sources, bytes, convert).ok())
      fuzzing::fail("a text without a board file failed");
  return 0;
}
