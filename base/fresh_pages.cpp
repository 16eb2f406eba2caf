#include "base/fresh_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sorvane::base {

void prepare_for_writing(void* data, size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Only pages wholly inside the block: the rest of a page at either end may belong to another.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + size) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace sorvane::base
