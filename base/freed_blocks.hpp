#pragma once
// The allocator's tidying of small blocks freed lately, done at a moment of the caller's choosing.

namespace sorvane::base {

// The allocator keeps the small blocks a thread frees in quick lists and merges them all at the
// next request for a large block: after freeing a parse tree, that is tens of thousands of
// blocks. A caller about to take a lock that other threads wait on (the interpreter's) calls
// this first, so that the merging happens before, not while it holds the lock. Only a request
// and its release: nothing of the allocator's settings changes.
void merge_freed_blocks() noexcept;

}  // namespace sorvane::base
