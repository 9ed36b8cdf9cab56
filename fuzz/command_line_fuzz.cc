// The From, To and Subject forms and Param1 as a batch file might pass them:
// the input is split at NUL bytes into From, To, Subject and Param1, and
// whatever follows the fourth NUL is LIST.TXT in the start directory, for
// /B=LIST.TXT. A refused form ends the run with the usage screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recipient_checks.h"
#include "run/entry.h"
#include "run/errors.h"
#include "run/run_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzzing::setup();
  fuzzing::InWorkDirectory in_work_directory;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() < 4) {
    std::size_t nul = bytes.find('\0', at);
    fields.push_back(bytes.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
    at = nul == std::string::npos ? bytes.size() : nul + 1;
  }
  std::string list = bytes.substr(at);

  // A /B= path is the sysop's to choose; keep the list inside the start
  // directory rather than let the input name /dev/zero.
  const std::string& to = fields[1];
  if (to.size() > 1 && to[1] == 'B' && to.find_first_of("/\\:", 2) != std::string::npos) return 0;

  fuzzing::clear_directory();
  fuzzing::write_file("LIST.TXT", list);
  run::Program program;
  run::RunContext& ctx = program.context;
  ctx.setup.values.start_dir = dir;
  recipients::RecipientRequest request;

  std::vector<std::string> args = {"varo", fields[0], fields[1], fields[2], "0", "1", "MSG.TXT"};
  if (!fields[3].empty()) args.push_back(fields[3]);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  try {
    if (run::Outcome stored = run::store_command_line(ctx, static_cast<int>(args.size()), argv.data()); stored.stops())
      throw fuzzing::ProgramEnded{run::end_status(ctx, stored)};
    if (message::Stop stop = recipients::parse_recipient_forms(ctx.setup, ctx.out, request); stop.stops())
      throw fuzzing::ProgramEnded{run::end_status(ctx, run::Outcome::of(stop))};
    fuzzing::check_request(request);
    if (ctx.setup.values.upload_name.size() > message::kUploadNameCapacity) fuzzing::fail("upload name too long");
  } catch (const fuzzing::ProgramEnded& ended) {
    if (ended.status != 255) fuzzing::fail("the command line ended with an unexpected status");
  }
  return 0;
}
