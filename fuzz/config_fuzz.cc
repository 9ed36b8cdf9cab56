// VARO.CFG as the sysop might have garbled it: the bytes become the file in
// the start directory and the reader takes them. A reader that refuses the
// file ends the run, which the seam turns into an exception here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/host_path.h"
#include "bbsdata/texts.h"
#include "run/config.h"
#include "run/errors.h"
#include "run/run_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzzing::setup();
  fuzzing::InWorkDirectory in_work_directory;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // The bracket scanner on its own, with the openings the program uses.
  for (char open : {'[', '=', '@'}) {
    std::size_t count = 0;
    std::string between = bbsdata::extract_between(bytes, open, ']', &count);
    if (between.size() > bbsdata::kExtractCapacity) fuzzing::fail("extract_between exceeds its capacity");
    if (count > bytes.size()) fuzzing::fail("extract_between counts past the text");
  }

  fuzzing::clear_directory();
  fuzzing::write_file("VARO.CFG", bytes);
  run::Program program;
  run::RunContext& ctx = program.context;
  ctx.setup.values.start_dir = dir;
  platform::clear_drive_directories();
  try {
    if (run::Outcome read = run::read_config(ctx); read.stops()) throw fuzzing::ProgramEnded{run::end_status(ctx, read)};
    // Accepted: every setting within its field.
    if (ctx.setup.settings.node_number_text.size() > message::kNodeNumberCapacity) fuzzing::fail("node number too long");
    if (ctx.setup.settings.no_signature_count < 0 || ctx.setup.settings.no_signature_count > message::kNoSignatureSlots)
      fuzzing::fail("no-signature count out of range");
  } catch (const fuzzing::ProgramEnded& ended) {
    if (ended.status != 255) fuzzing::fail("the configuration reader ended with an unexpected status");
  }
  platform::clear_drive_directories();
  return 0;
}
