#pragma once
// Counts the bytes that the calling thread asks of operator new while a CountedAllocations
// lives: a test measures the work of a call by what it allocates, which for a list or a text
// grown piece by piece shows whether the growth is linear. The test program replaces the global
// operator new and delete for this (see counted_allocations.cpp); allocations of other threads
// and of C libraries (malloc) are not counted. The same replacement can also make them fail.

#include <cstddef>
#include <cstdint>

namespace sorvane::testing {

void* allocate(std::size_t size);

class CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

  // Bytes asked for since construction.
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
  size_t* previous_;
};

// While a FailingAllocations lives, operator new grants the calling thread `allowed` more
// allocations and then fails the next `failures` of `smallest_failing` bytes or more with
// std::bad_alloc. The defaults: memory runs out at that point and stays out. A few hundred bytes
// as the smallest failing size: the small blocks a heap still has free are still given. One
// failure: a single large request was refused and the call must say so. Allocations of other
// threads and of C libraries (malloc) go on as before.
class FailingAllocations {
 public:
  explicit FailingAllocations(size_t allowed, size_t smallest_failing = 0, size_t failures = SIZE_MAX);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Allocations granted since construction.
  size_t granted() const { return granted_; }

 private:
  size_t left_;
  size_t smallest_failing_;
  size_t failures_;
  size_t granted_ = 0;
  FailingAllocations* previous_;
  friend void* allocate(std::size_t size);
};

}  // namespace sorvane::testing
