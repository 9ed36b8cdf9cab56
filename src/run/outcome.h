// How a run ends, as the driver sees it: it goes on, or it stops for the
// reason given. run::end_status (run/errors.h) is the one table that turns
// a stop into its texts on the screen, standard output, standard error and
// the log, and into the run's status; the driver ends the process once,
// at its top, with that status.
#pragma once
#include <string>
#include <utility>

#include "bbsdata/file_status.h"
#include "message/stop.h"

namespace run {

struct Outcome {
  enum class Kind {
    go_on,
    usage,         // the usage screen, status 255
    error_line,    // "ERROR   : " and the text, status 255
    placed_error,  // the error texts are placed already: status 255
    plain_text,    // shown already on standard output: status 255
    interrupted,   // a signal asked the run to stop: "Interrupted", status 255
    file_fault,    // a BBS file failed: the run's text for it
    file_text,     // the same as a companion ends: the file's text (or the text, without a file) where
                   // the output stopped, status 1
    fatal,         // the "VARO Error !!" banner with the text as its cause, status 255
    answered,      // --help or --version answered: status 0
  };
  Kind kind = Kind::go_on;
  std::string text;            // error_line, fatal: the text
  bbsdata::FileStatus file;    // file_fault, file_text: which file, and what went wrong
  std::string diagnostic;      // a line for standard error before the stop's own text

  bool stops() const { return kind != Kind::go_on; }
  static Outcome go_on() { return {}; }
  static Outcome stop(Kind kind, std::string text = {}) { return {kind, std::move(text), {}, {}}; }
  // Goes on when the file operation succeeded.
  static Outcome of(bbsdata::FileStatus status) {
    if (status.ok()) return {};
    return {Kind::file_fault, {}, std::move(status), {}};
  }
  // A stage's stop below the run, as the run ends for it.
  static Outcome of(const message::Stop& stop);
};

}  // namespace run
