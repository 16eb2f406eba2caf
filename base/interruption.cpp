/*
 * Rations calls to a process-wide host check with a per-thread counter and deadline, poll_stop
 * thinning out calls before check_stop reads the clock.
 */
#include "base/interruption.hpp"

#include <atomic>

namespace sorvane::base {

namespace {

std::atomic<StopCheck> stop_check{nullptr};

struct PollState {
  unsigned calls = 0;
  std::chrono::steady_clock::time_point next_ask{};
};
thread_local PollState poll_state;

}  // namespace

void set_stop_check(StopCheck check) noexcept { stop_check.store(check, std::memory_order_release); }

void check_stop() {
  const StopCheck check = stop_check.load(std::memory_order_acquire);
  if (!check) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < poll_state.next_ask) return;
  // Set before the call, since check() may throw and the next ask must still wait out the
  // interval.
  poll_state.next_ask = now + STOP_CHECK_INTERVAL;
  check();
}

void poll_stop() {
  if (++poll_state.calls % STOP_POLL_STRIDE != 0) return;
  check_stop();
}

}  // namespace sorvane::base
