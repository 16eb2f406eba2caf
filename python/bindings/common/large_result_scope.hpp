#pragma once
// What a native call sets up while it builds a large Python result with the GIL held.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

// For as long as it lives (made and destroyed with the GIL held):
// - the cyclic garbage collector pauses: the new containers hold no cycles, and collections
//   triggered by the allocations would only rescan them;
// - from the second object arena Python maps on, each comes with its pages already in memory.
//   A large result fills its arenas at once anyway, and taking a fault on the first touch of
//   every page costs several times more, all of it with the GIL held, so loads on other
//   threads wait for it. While the interpreter's own allocator is in place, those arenas are
//   cut from blocks of 2 MB, which the kernel may back with one huge page each.
// Scopes nest; the arena allocator in place when the outermost began is back once it ends. A
// scope that lets the GIL go for a while (the chunker's, around its native run) covers what
// other threads allocate meanwhile as well. Should someone replace the allocator in that time,
// theirs stays, and no later scope touches the arenas again.
class LargeResultScope {
 public:
  LargeResultScope();
  ~LargeResultScope();
  LargeResultScope(const LargeResultScope&) = delete;
  LargeResultScope& operator=(const LargeResultScope&) = delete;

 private:
  bool collector_was_enabled_;
  bool arenas_prefaulted_;
};

}  // namespace sorvane::bindings
