#pragma once
// MuPDF's allocations counted against a limit, so that one hostile document can never make the
// library hold more memory than it is given: an allocation beyond the limit fails, and MuPDF
// reports that as an error of the call that needed it.

extern "C" {
#include <mupdf/fitz.h>
}

#include <cstddef>

namespace sorvane::platform::pdf {

struct MemoryBudget {
  explicit MemoryBudget(size_t limit);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  size_t used = 0;
  size_t limit = 0;
  // Allocations within the limit that the system itself refused: the process is out of memory,
  // which no reading of the document may pass off as a damaged part of it.
  size_t refused_by_system = 0;
  // Every allocation refused, for whatever reason: MuPDF passes over some failed loads as
  // missing objects, and a reader that must not lose any looks here.
  size_t refused = 0;
  // When set, asked before each allocation: one it refuses fails as one beyond the limit does
  // (see stop_watch.hpp).
  struct Admission {
    bool (*admits)(void* opaque) noexcept = nullptr;
    void* opaque = nullptr;
  } admits;
  // The allocator to hand to fz_new_context; it counts against this budget, which must outlive
  // the context.
  fz_alloc_context alloc{};
  // The locks to hand to fz_new_context with it. A context is used by one thread at a time, so
  // they lock nothing: MuPDF takes them around every allocation and every change of a reference
  // count, including while it runs operators that neither allocate nor draw (saving and restoring
  // the graphics state), and each taking asks the admission as an allocation does. Its answer is
  // not acted on there: a refusal ends the work at the next allocation, or between operators
  // through the cookie of the watch that refused (stop_watch.hpp).
  fz_locks_context locks{};
  unsigned locks_taken = 0;
};

}  // namespace sorvane::platform::pdf
