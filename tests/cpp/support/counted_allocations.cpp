/*
 * Sends the unaligned forms of operator new through allocate, which consults two thread-local
 * pointers before malloc: one may refuse the request, the other adds up its size. Each guard
 * object saves the pointer it finds, installs itself and restores the saved one when destroyed, so
 * guards of a kind must end in reverse order, on the thread that made them.
 */
#include "support/counted_allocations.hpp"

#include <cstdlib>
#include <new>

namespace sorvane::testing {
namespace {

// The counter of the innermost CountedAllocations of this thread, or null.
thread_local size_t* current_counter = nullptr;
// The innermost FailingAllocations of this thread, or null.
thread_local FailingAllocations* current_failing = nullptr;

}  // namespace

void* allocate(std::size_t size) {
  if (FailingAllocations* failing = current_failing) {
    // With 2 allowed, a smallest failing size of 300 and 1 failure, two requests of whatever size
    // pass, then the first of 300 bytes or more throws and later ones are served. A refused
    // request is not counted in bytes.
    if (failing->left_ == 0) {
      if (size >= failing->smallest_failing_ && failing->failures_ > 0) {
        --failing->failures_;
        throw std::bad_alloc();
      }
    } else {
      --failing->left_;
      ++failing->granted_;
    }
  }
  if (current_counter) *current_counter += size;
  // malloc(0) may return null, which would pass for a lack of memory.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

FailingAllocations::FailingAllocations(size_t allowed, size_t smallest_failing, size_t failures)
    : left_(allowed), smallest_failing_(smallest_failing), failures_(failures), previous_(current_failing) {
  current_failing = this;
}

FailingAllocations::~FailingAllocations() { current_failing = previous_; }

CountedAllocations::CountedAllocations() : previous_(current_counter) { current_counter = &bytes_; }

CountedAllocations::~CountedAllocations() {
  current_counter = previous_;
  // While the inner counter was installed the outer one stood still, so its bytes are handed on
  // here.
  if (previous_) *previous_ += bytes_;
}

}  // namespace sorvane::testing

// The replaceable global forms, all on malloc and free so that every pair matches. The aligned
// forms keep their own pair.
void* operator new(std::size_t size) { return sorvane::testing::allocate(size); }
void* operator new[](std::size_t size) { return sorvane::testing::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return sorvane::testing::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
