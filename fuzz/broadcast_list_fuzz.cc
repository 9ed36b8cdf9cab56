// The broadcast list file (/B=LIST.TXT): DOS or host line ends, Ctrl-Z,
// UTF-8 or code page 437, long lines, too many names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "recipient_checks.h"
#include "run/run_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzzing::setup();
  fuzzing::InWorkDirectory in_work_directory;
  fuzzing::clear_directory();
  fuzzing::write_file("LIST.TXT", std::string(reinterpret_cast<const char*>(data), size));
  run::values = run::RunValues{};
  run::values.start_dir = dir;
  run::values.from_arg = "/F=Sysop";
  run::values.to_arg = "/B=LIST.TXT";
  run::values.subject_arg = "/S=Hello";
  recipients::request = recipients::RecipientRequest{};
  try {
    recipients::parse_recipient_forms();
    fuzzing::check_request(recipients::request);
    if (recipients::request.sending_mode != recipients::SendingMode::BROAD) fuzzing::fail("not a broadcast");
  } catch (const fuzzing::ProgramEnded& ended) {
    // Only a list of more than 1000 names is refused.
    if (ended.status != 255) fuzzing::fail("the list reader ended with an unexpected status");
    if (recipients::request.broadcast_names.size() != recipients::kMaxBroadcastNames)
      fuzzing::fail("a list of at most 1000 names was refused");
  }
  return 0;
}
