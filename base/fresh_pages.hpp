#pragma once
// Memory about to be written whole for the first time.

#include <cstddef>

namespace sorvane::base {

// Asks the kernel to map, in one call, the whole pages inside `size` bytes at `data` that a
// writer is about to fill: a large block the allocator has just mapped afresh otherwise costs a
// page fault a page as the writer goes, and on virtual machines each of those is dear. Only a
// hint for that one block (nothing is written, and no setting of the process or its allocator
// changes); a kernel without the request ignores it.
void prepare_for_writing(void* data, size_t size) noexcept;

}  // namespace sorvane::base
