#include "base/fresh_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace sorvane::base {

void prepare_for_writing(void* data, size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Only pages wholly inside the block: the rest of a page at either end may belong to another.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + size) & ~(page - 1);
  if (last <= first) return;
#ifdef MADV_HUGEPAGE
  // Such a block is the allocator's own mapping, unmapped when it is freed: the advice ends
  // with it and touches no memory of anyone else.
  if (size >= ALWAYS_MAPPED_BLOCK) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

void reserve_for_writing(std::string& text, size_t size, size_t room) {
  if (size <= text.capacity()) return;
  const size_t capacity = room > size ? room : size;
  if (size < LARGE_BLOCK) {
    text.reserve(capacity);
    return;
  }
  std::string grown;
  grown.reserve(capacity);
  prepare_for_writing(grown.data(), size);
  grown.append(text);
  text = std::move(grown);
}

}  // namespace sorvane::base
