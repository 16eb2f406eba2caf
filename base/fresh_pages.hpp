#pragma once
// Memory about to be written whole for the first time.

#include <cstddef>
#include <string>

namespace sorvane::base {

// Asks the kernel to map, in one call, the whole pages inside `size` bytes at `data` that a
// writer is about to fill: a large block the allocator has just mapped afresh otherwise costs a
// page fault a page as the writer goes, and on virtual machines each of those is dear. A block of
// ALWAYS_MAPPED_BLOCK bytes or more is also asked to be mapped in large pages: on a virtual
// machine the first write into each small page costs about as much as the copy itself. Only
// hints for that one block (nothing is written, and no setting of the process or its allocator
// changes); a kernel without a request ignores it.
void prepare_for_writing(void* data, size_t size) noexcept;

// From this size on, a block is worth preparing: the allocator maps the largest blocks afresh
// each time one is asked for (above 32 MiB, always), and one call costs less than the faults.
inline constexpr size_t LARGE_BLOCK = size_t{1} << 20;

// From this size on, the allocator always maps a block on its own and unmaps it when it is freed
// (its threshold for doing so rises with the blocks freed, but never above this).
inline constexpr size_t ALWAYS_MAPPED_BLOCK = size_t{32} << 20;

// Makes room in `text` for `size` bytes in all (or `room`, when larger), the first `size` to be
// written right after: when that takes a new large block, its first `size` bytes are prepared for
// writing before the text it holds is copied in (the rest of the room faults in if it is used).
void reserve_for_writing(std::string& text, size_t size, size_t room = 0);

}  // namespace sorvane::base
