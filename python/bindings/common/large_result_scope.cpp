#include "common/large_result_scope.hpp"

#include <atomic>
#include <chrono>
#include <string>


namespace sorvane::bindings {

namespace {

// Written by the host with the GIL held; read when a pause begins, and by a chunk pass without
// the GIL to learn whether it needs the GIL to begin one.
std::atomic<bool> pause_switch{false};

// The collector's pauses open on any thread; read and written with the GIL held.
struct CollectorPauses {
  int open = 0;
  bool resume = false;  // the collector ran when the first of them began, and has not resumed
  std::chrono::steady_clock::time_point since;
};
CollectorPauses pauses;

// Pauses that overlap keep the collector paused together for no longer than this.
constexpr auto LONGEST_JOINT_PAUSE = std::chrono::seconds(1);

}  // namespace

void set_collector_pause(bool on) { pause_switch.store(on, std::memory_order_relaxed); }

bool collector_pause() { return pause_switch.load(std::memory_order_relaxed); }

CollectorPause::CollectorPause() : counted_(collector_pause()) {
  if (!counted_ || pauses.open++ > 0) return;
  pauses.resume = PyGC_Disable() == 1;
  pauses.since = std::chrono::steady_clock::now();
}

CollectorPause::~CollectorPause() {
  if (!counted_) return;
  const bool last = --pauses.open == 0;
  if (!pauses.resume) return;
  if (last || std::chrono::steady_clock::now() - pauses.since > LONGEST_JOINT_PAUSE) {
    PyGC_Enable();
    pauses.resume = false;
  }
}

}  // namespace sorvane::bindings
