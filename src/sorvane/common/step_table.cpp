#include "sorvane/common/step_table.hpp"

#include <atomic>
#include <stdexcept>

namespace sorvane::common {

std::size_t next_step_id() {
  static std::atomic<std::size_t> next{0};
  const std::size_t id = next.fetch_add(1, std::memory_order_relaxed);
  // Every step of the library is declared at build time; the memory holds a bit for each.
  if (id >= StepMemory::kCapacity) throw std::logic_error("more replaceable steps than a step memory holds");
  return id;
}

}  // namespace sorvane::common
