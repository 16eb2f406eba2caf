#include "common/large_result_scope.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sorvane::bindings {

namespace {

// All of this is read and written only with the GIL held.
struct ArenaWrapping {
  // The allocator the outermost scope found: every call goes on to it, so arenas it mapped
  // before the scope began, or frees after it ended, stay its own.
  PyObjectArenaAllocator wrapped{};
  bool active = false;
  size_t arenas_mapped = 0;  // since the outermost scope began
  // Someone replaced the allocator while a scope was open and may be passing calls on to ours:
  // wrapping theirs in turn would loop, so no scope wraps again.
  bool abandoned = false;
};
ArenaWrapping wrapping;

void* prefaulted_arena(void*, size_t size) {
  void* arena = wrapping.wrapped.alloc(wrapping.wrapped.ctx, size);
#ifdef MADV_POPULATE_WRITE
  // The first arena of a scope comes in page by page, as it would have: a result that needs
  // no more than one costs no memory beyond what it touches. One that maps a second is large:
  // that arena and the ones after come in whole, and it fills them all but the last anyway.
  if (arena && ++wrapping.arenas_mapped > 1) {
    // Only whole pages: an allocator that is not page-based may hand out any address.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(arena) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(arena) + size) & ~(page - 1);
    // A kernel without the advice refuses it; the pages then come in on first touch, as before.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
  }
#endif
  return arena;
}

void free_wrapped_arena(void*, void* arena, size_t size) { wrapping.wrapped.free(wrapping.wrapped.ctx, arena, size); }

}  // namespace

LargeResultScope::LargeResultScope() : collector_was_enabled_(PyGC_Disable() == 1), arenas_prefaulted_(false) {
  if (wrapping.active || wrapping.abandoned) return;
  PyObject_GetArenaAllocator(&wrapping.wrapped);
  wrapping.arenas_mapped = 0;
  PyObjectArenaAllocator prefaulting{nullptr, prefaulted_arena, free_wrapped_arena};
  PyObject_SetArenaAllocator(&prefaulting);
  wrapping.active = arenas_prefaulted_ = true;
}

LargeResultScope::~LargeResultScope() {
  if (arenas_prefaulted_) {
    PyObjectArenaAllocator current;
    PyObject_GetArenaAllocator(&current);
    if (current.alloc == prefaulted_arena) PyObject_SetArenaAllocator(&wrapping.wrapped);
    else wrapping.abandoned = true;
    wrapping.active = false;
  }
  if (collector_was_enabled_) PyGC_Enable();
}

}  // namespace sorvane::bindings
