// How a stage below the driver ended.
#pragma once
#include <string>
#include <utility>

#include "bbsdata/file_status.h"

namespace message {

// How a stage below the driver ended: it went on, or the run stops here,
// for the reason given. The driver turns a stop into its screen and status
// (one table, in run/errors.h); nothing below it ends the process.
struct Outcome {
  enum class Kind {
    go_on,
    usage,         // the usage screen, status 255
    error_line,    // "ERROR   : " and the text, status 255
    placed_error,  // the error texts are placed already: status 255
    plain_text,    // shown already on standard output: status 255
    interrupted,   // a signal asked the run to stop: "Interrupted", status 255
    file_fault,    // a BBS file failed: the run's text for it
  };
  Kind kind = Kind::go_on;
  std::string text;       // error_line: the text after "ERROR   : "
  bbsdata::FileStatus file;   // file_fault: which file, and what went wrong
  std::string diagnostic; // a line for standard error before the stop's own text

  bool stops() const { return kind != Kind::go_on; }
  static Outcome go_on() { return {}; }
  static Outcome stop(Kind kind, std::string text = {}) { return {kind, std::move(text), {}, {}}; }
  // Goes on when the file operation succeeded.
  static Outcome of(bbsdata::FileStatus status) {
    if (status.ok()) return {};
    return {Kind::file_fault, {}, std::move(status), {}};
  }
};

}  // namespace message
