/*
 * Installs a stop check that throws whenever it is polled, runs the work on a new thread and
 * reports how it ended.
 */
#include "support/stop_request.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::testing {

namespace {

std::atomic<int> asks{0};

void stop_at_once() {
  ++asks;
  throw Interruption(std::make_exception_ptr(std::runtime_error("stop")));
}

}  // namespace

StopOutcome run_asked_to_stop(const std::function<void()>& work) {
  StopOutcome outcome;
  asks = 0;
  base::set_stop_check(&stop_at_once);
  std::thread([&] {
    try {
      work();
    } catch (const Interruption&) {
      outcome.interrupted = true;
    } catch (const std::exception& error) {
      outcome.other_failure = error.what();
    }
  }).join();
  // Only after the join: the worker may poll until it ends, and it writes outcome through a
  // reference.
  base::set_stop_check(nullptr);
  outcome.asks = asks.load();
  return outcome;
}

}  // namespace sorvane::testing
