#include "base/freed_blocks.hpp"

#include <cstdlib>

namespace sorvane::base {

namespace {

// Past the allocator's sizes of small blocks: a request this large looks through the larger
// free blocks, which is where it merges the small ones first.
constexpr std::size_t LARGE_REQUEST = 4096;

}  // namespace

void merge_freed_blocks() noexcept {
  void* block = std::malloc(LARGE_REQUEST);
  // The compiler may drop a request whose block is never used: this use keeps it.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
}

}  // namespace sorvane::base
