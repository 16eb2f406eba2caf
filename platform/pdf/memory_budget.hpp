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
  // When set, asked before each allocation: one it refuses fails as one beyond the limit does
  // (see stop_watch.hpp).
  struct Admission {
    bool (*admits)(void* opaque) noexcept = nullptr;
    void* opaque = nullptr;
  } admits;
  // The allocator to hand to fz_new_context; it counts against this budget, which must outlive
  // the context.
  fz_alloc_context alloc{};
};

}  // namespace sorvane::platform::pdf
