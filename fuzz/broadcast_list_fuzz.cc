// The broadcast list file (/B=LIST.TXT): DOS or host line ends, Ctrl-Z,
// UTF-8 or code page 437, long lines, too many names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "recipient_checks.h"
#include "run/errors.h"
#include "run/run_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzzing::setup();
  fuzzing::InWorkDirectory in_work_directory;
  fuzzing::clear_directory();
  fuzzing::write_file("LIST.TXT", std::string(reinterpret_cast<const char*>(data), size));
  run::Program program;
  run::RunContext& ctx = program.context;
  ctx.setup.values.start_dir = dir;
  ctx.setup.values.from_arg = "/F=Sysop";
  ctx.setup.values.to_arg = "/B=LIST.TXT";
  ctx.setup.values.subject_arg = "/S=Hello";
  recipients::RecipientRequest request;
  try {
    if (message::Stop stop = recipients::parse_recipient_forms(ctx.setup, ctx.out, request); stop.stops())
      throw fuzzing::ProgramEnded{run::end_status(ctx, run::Outcome::of(stop))};
    fuzzing::check_request(request);
    if (request.sending_mode != recipients::SendingMode::BROAD) fuzzing::fail("not a broadcast");
  } catch (const fuzzing::ProgramEnded& ended) {
    // Only a list of more than 1000 names is refused.
    if (ended.status != 255) fuzzing::fail("the list reader ended with an unexpected status");
    if (request.broadcast_names.size() != recipients::kMaxBroadcastNames)
      fuzzing::fail("a list of at most 1000 names was refused");
  }
  return 0;
}
