// One run as its driver holds it: what the command line and VARO.CFG said
// (one value the layers below read), the board, the letter once read, the
// tallies the postings add to, whether the log is still kept, and the start
// directory's turn. The driver makes one inside a run::Program and hands
// the layers below the pieces they need; nothing keeps a copy, so a test
// makes a fresh one and nothing needs resetting.
#pragma once
#include <string>

#include "bbsdata/catalogue.h"
#include "message/message_file.h"
#include "message/run_values.h"
#include "platform/host_file.h"
#include "posting/post_message.h"

namespace run {

class ScreenAndLog;  // run/run_output.h

// The activity log while the run lasts: kept (LOG_MODE ON and writable so
// far), and whether a piece it could not take left its record incomplete.
struct LogState {
  bool enabled = false;
  bool lost = false;
  bool created = false;  // this run made the log file
};

// The start directory's turn, held to the end of the process: the file
// that carries the lock, its name, and the lock (given up before its file
// closes).
struct TurnLock {
  platform::HostFile file;
  std::string name;
  platform::RegionLock turn;
  // VARO.CFG was read, but its open for writing was refused: the turn is
  // taken on varo.lck without trying it again.
  bool config_not_writable = false;
};

struct RunContext {
  explicit RunContext(ScreenAndLog& output) : out(output) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  message::RunSetup setup;
  LogState log;
  // The screen and the log; the layers below get it as their event sink.
  ScreenAndLog& out;
  // The board's files, opened by the driver.
  bbsdata::Board board;
  // The message file as read and signed.
  message::PreparedText letter;
  posting::Tallies tallies;
  TurnLock turn;
};

}  // namespace run
