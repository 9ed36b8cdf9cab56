// What the layers below the run report as it happens. They say what
// happened, with its data; the run's screen (run/run_output.h) is the one
// place that decides where each event goes: the framed screen, the log,
// standard output or standard error. Each layer above adds its own events
// (posting::PostingEvents, recipients::SendingEvents).
#pragma once
#include <string>

namespace message {

class Events {
 public:
  Events() = default;
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  virtual ~Events() = default;

  // The run goes on, but changed something in a text: said once.
  virtual void warning(const std::string& text) = 0;
  // What settling an interrupted run's leftovers did (put back, removed,
  // kept).
  virtual void leftovers_settled(const std::string& text) = 0;
  // Why leftovers, or a letter that cannot be put back, stop the run.
  virtual void leftovers_refused(const std::string& text) = 0;
};

}  // namespace message
