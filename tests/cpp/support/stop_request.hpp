#pragma once
// Runs a piece of work while the host asks every poll to stop, as a user's Ctrl-C does, on a
// thread of its own: no earlier poll on it has put off the next ask.

#include <functional>
#include <string>

namespace sorvane::testing {

struct StopOutcome {
  bool interrupted = false;   // the work ended as the host's Interruption
  int asks = 0;               // how often the host was asked
  std::string other_failure;  // the message of any other exception that ended it
};

StopOutcome run_asked_to_stop(const std::function<void()>& work);

}  // namespace sorvane::testing
