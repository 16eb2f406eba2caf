/*
 * Hooks a budget's admission callback to poll for a stop request; the first one met is kept, and
 * later calls are refused without polling again.
 */
#include "platform/pdf/stop_watch.hpp"

#include "base/interruption.hpp"

namespace sorvane::platform::pdf {

StopWatch::StopWatch(MemoryBudget& budget) noexcept : budget_(budget), previous_(budget.admits) {
  budget_.admits = {&StopWatch::admits, this};
}

// Puts back the callback found at construction, so nested watches must end in reverse order.
StopWatch::~StopWatch() { budget_.admits = previous_; }

bool StopWatch::admits(void* opaque) noexcept {
  auto* watch = static_cast<StopWatch*>(opaque);
  if (watch->stop_) return false;
  try {
    base::poll_stop();
    return true;
  } catch (...) {
    watch->stop_ = std::current_exception();
    watch->cookie_.abort = 1;
    return false;
  }
}

}  // namespace sorvane::platform::pdf
