#pragma once
// What a native call sets up while it builds a large Python result with the GIL held.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace sorvane::bindings {

// Object arenas mapped, with their pages brought in, while the GIL is free, for the scope of the
// result they were made for to hand out. A fault on a fresh page with the GIL held makes every
// other thread that waits for the GIL wait through it as well; a room takes those faults on the
// thread that will build the result, before it asks for the GIL. Arenas no scope took are
// unmapped with the room. Made and destroyed with or without the GIL.
class ResultRoom {
 public:
  ResultRoom();
  ~ResultRoom();
  ResultRoom(const ResultRoom&) = delete;
  ResultRoom& operator=(const ResultRoom&) = delete;

  // Pages brought in ahead cost memory the result may not use (its last arena is seldom full):
  // worth it only while results are built on other threads too, which may be waiting for the
  // GIL this one would hold through the faults. So whether another room is open.
  bool worth_preparing() const;

  // Readies whole arenas until those not yet taken hold at least `bytes`. Needs no GIL. Does
  // nothing until some scope has learnt the interpreter's arena size, or where the system
  // cannot bring pages in ahead.
  void prepare(size_t bytes);

  // An arena of `size` bytes, or nullptr when none is ready. With the GIL held.
  void* take(size_t size);

 private:
  std::mutex mutex_;  // take() may run on another thread while the owner prepares
  std::vector<void*> ready_;
  size_t arena_size_ = 0;
};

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
// A scope given a room takes new arenas from it first, if it is the outermost scope.
class LargeResultScope {
 public:
  LargeResultScope();
  explicit LargeResultScope(ResultRoom& room);
  ~LargeResultScope();
  LargeResultScope(const LargeResultScope&) = delete;
  LargeResultScope& operator=(const LargeResultScope&) = delete;

 private:
  bool collector_was_enabled_;
  bool arenas_prefaulted_;
};

}  // namespace sorvane::bindings
