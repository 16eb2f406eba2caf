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

// For as long as it lives (made and destroyed with the GIL held), the cyclic garbage collector
// pauses: new containers hold no cycles, and a collection started by the allocations that make
// them would only scan them, all of it with the GIL held. Pauses open on any thread count
// together: the collector resumes (if it ran before the first) when the last one ends, or when
// one ends after they have kept it paused for a second on end, so that threads starting large
// results one after another never keep it from running. A pause may let the GIL go for a while
// (around native work that frees what a result was made from, say): another thread's allocation
// meanwhile then starts no collection that would scan the result before it is handed over.
class CollectorPause {
 public:
  CollectorPause();
  ~CollectorPause();
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
};

// For as long as it lives (made and destroyed with the GIL held):
// - the cyclic garbage collector pauses (CollectorPause);
// - from the second object arena Python maps on, each comes with its pages already in memory.
//   A large result fills its arenas at once anyway, and taking a fault on the first touch of
//   every page costs several times more, all of it with the GIL held, so loads on other
//   threads wait for it. While the interpreter's own allocator is in place, those arenas are
//   cut from blocks of 2 MB, which the kernel may back with one huge page each.
// - arenas Python frees are kept for new results to take, as under ResultUnderway.
// Scopes nest; the arena allocator in place when the outermost began is back once it and every
// ResultUnderway have ended. A scope that lets the GIL go for a while (the chunker's, around its
// native run) covers what other threads allocate meanwhile as well. Should someone replace the
// allocator in that time, theirs stays, and no later scope touches the arenas again.
// A scope given a room takes new arenas from it first, if it is the outermost scope.
class LargeResultScope {
 public:
  LargeResultScope();
  explicit LargeResultScope(ResultRoom& room);
  ~LargeResultScope();
  LargeResultScope(const LargeResultScope&) = delete;
  LargeResultScope& operator=(const LargeResultScope&) = delete;

 private:
  CollectorPause collector_paused_;
  bool arenas_prefaulted_;
};

// A large result is being made, from before its native work lets the GIL go until it is
// returned (made and destroyed with the GIL held). While any is underway, the object arenas
// Python frees (those of a result another thread dropped, say) are kept, up to 64 of them, and
// the next arenas any result needs come from them. Giving an arena back and mapping a fresh one
// costs, all with the GIL held, an unmap that interrupts every processor running one of the
// process's threads to drop the old pages from its address cache, and a fault for each page of
// the new one; both also take the process's memory map lock, which the native work of the other
// loads needs at each of its own page faults. The kept arenas go back to the system once the
// last result underway ends, so a process that loads one page at a time keeps nothing.
class ResultUnderway {
 public:
  ResultUnderway();
  ~ResultUnderway();
  ResultUnderway(const ResultUnderway&) = delete;
  ResultUnderway& operator=(const ResultUnderway&) = delete;

 private:
  bool counted_;
};

}  // namespace sorvane::bindings
