#pragma once
// The one change a call may make to the host interpreter while it builds a large Python result:
// pausing the cyclic garbage collector, and only where the host has switched that on.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// Whether calls pause the collector while they build their results (sorvane.set_collector_pause).
// Off until the host switches it on: whether the collector runs is the whole interpreter's
// state, and a host that tunes it (or chases a latency or memory problem) must find it as it
// left it. Set with the GIL held; read on any thread.
void set_collector_pause(bool on);
bool collector_pause();

// While the switch is on, for as long as it lives (made and destroyed with the GIL held), the
// cyclic garbage collector pauses: new containers hold no cycles, and a collection started by
// the allocations that make them would only scan them, all of it with the GIL held. Pauses open
// on any thread count together: the collector resumes (if it ran before the first) when the
// last one ends, or when one ends after they have kept it paused for a second on end, so that
// threads starting large results one after another never keep it from running. A pause may let
// the GIL go for a while (around native work that frees what a result was made from, say):
// another thread's allocation meanwhile then starts no collection that would scan the result
// before it is handed over. A pause made while the switch is off does nothing at all, even when
// the switch goes on before it ends; one made while it was on ends as usual.
class CollectorPause {
 public:
  CollectorPause();
  ~CollectorPause();
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool counted_;
};

// Where a call builds a large result with the GIL held: the collector pauses there as under
// CollectorPause. Scopes nest, and a scope that lets the GIL go for a while (around native work
// that hands the result over in batches) keeps its pause open through it.
class LargeResultScope {
 public:
  LargeResultScope() = default;
  LargeResultScope(const LargeResultScope&) = delete;
  LargeResultScope& operator=(const LargeResultScope&) = delete;

 private:
  CollectorPause collector_paused_;
};

}  // namespace sorvane::bindings
