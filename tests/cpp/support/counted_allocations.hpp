#pragma once
// Counts the bytes that the calling thread asks of operator new while a CountedAllocations
// lives: a test measures the work of a call by what it allocates, which for a list or a text
// grown piece by piece shows whether the growth is linear. The test program replaces the global
// operator new and delete for this (see counted_allocations.cpp); allocations of other threads
// and of C libraries (malloc) are not counted.

#include <cstddef>

namespace sorvane::testing {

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

}  // namespace sorvane::testing
