// Why a stage below the run stops it: a result like bbsdata::FileStatus,
// with a reason code and the data the run's texts need. The run turns it
// into its texts and its status (run/outcome.h, one table); nothing below
// the run ends the process.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "bbsdata/file_status.h"

namespace message {

// Why a form of the command line or a sending mode refuses to go on, with
// its data. The stage reports it as an event when it happens (the run shows
// it then) and stops with it.
struct Refusal {
  enum class Reason {
    name_too_long,        // text: the name; which: "From" or "To"; number: the most a name holds
    list_path_too_long,   // text: the /B= path; number: the most it holds
    list_too_large,       // text: the list's path; number: the most bytes a list may have
    list_not_opened,      // text: the list's path
    too_many_names,       // text: the list's path
    form_chooses_nobody,  // text: the To form
    no_such_node,         // text: NODE_NUMBER as written; number: the node it reads as
    no_such_user_number,  // number: the /T=#xxx number
  };
  Reason reason = Reason::form_chooses_nobody;
  std::string text;
  std::string which;
  std::int64_t number = 0;
  // The line for standard error and the log, when the refusal has one.
  std::string diagnostic;
};

struct Stop {
  enum class Reason {
    none,         // the stage went on
    usage,        // the command line is not one VARO takes
    interrupted,  // a signal asked the run to stop
    file_fault,   // a BBS file failed: file
    refused,      // refusal (reported already)
    leftovers,    // what an interrupted run left proves nothing, or the letter could not be put back: text
  };
  Reason reason = Reason::none;
  bbsdata::FileStatus file;
  Refusal refusal;
  std::string text;
  // A line for standard error before the run's own text.
  std::string diagnostic;

  bool stops() const { return reason != Reason::none; }
  static Stop go_on() { return {}; }
  static Stop because(Reason reason) {
    Stop stop;
    stop.reason = reason;
    return stop;
  }
  // Goes on when the file operation succeeded.
  static Stop of(bbsdata::FileStatus status) {
    Stop stop;
    if (!status.ok()) {
      stop.reason = Reason::file_fault;
      stop.file = std::move(status);
    }
    return stop;
  }
  static Stop refused_for(Refusal refusal) {
    Stop stop = because(Reason::refused);
    stop.diagnostic = refusal.diagnostic;
    stop.refusal = std::move(refusal);
    return stop;
  }
  static Stop leftovers_proving_nothing(std::string text, std::string diagnostic = {}) {
    Stop stop = because(Reason::leftovers);
    stop.text = std::move(text);
    stop.diagnostic = std::move(diagnostic);
    return stop;
  }
};

}  // namespace message
