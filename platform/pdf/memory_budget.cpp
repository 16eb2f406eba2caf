/*
 * Counts the payload bytes a MuPDF context holds and fails a request that would pass the limit or
 * that the admission turns down. Each block is preceded by a header holding its size, which free
 * and realloc read back to settle the count. The allocator and lock callbacks share one budget
 * through their opaque pointer.
 */
#include "platform/pdf/memory_budget.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sorvane::platform::pdf {

namespace {

constexpr size_t HEADER = 16;  // keeps the payload aligned as malloc's

bool admitted(const MemoryBudget& budget) {
  return !budget.admits.admits || budget.admits.admits(budget.admits.opaque);
}

void* refuse(MemoryBudget& budget) {
  ++budget.refused;
  return nullptr;
}

void* budget_malloc(void* opaque, size_t size) {
  auto* budget = static_cast<MemoryBudget*>(opaque);
  if (!admitted(*budget)) return refuse(*budget);
  // The min keeps the subtraction from wrapping when used exceeds limit. With limit 100 and used
  // 90, 10 bytes remain, so a request for 11 is refused.
  if (size > budget->limit - std::min(budget->used, budget->limit)) return refuse(*budget);
  auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (!block) {
    ++budget->refused_by_system;
    return refuse(*budget);
  }
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + HEADER;
}

void budget_free(void* opaque, void* pointer) {
  if (!pointer) return;
  auto* budget = static_cast<MemoryBudget*>(opaque);
  auto* block = static_cast<unsigned char*>(pointer) - HEADER;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

void* budget_realloc(void* opaque, void* pointer, size_t size) {
  if (!pointer) return budget_malloc(opaque, size);
  if (size == 0) {
    budget_free(opaque, pointer);
    return nullptr;
  }
  auto* budget = static_cast<MemoryBudget*>(opaque);
  auto* block = static_cast<unsigned char*>(pointer) - HEADER;
  size_t old_size;
  std::memcpy(&old_size, block, sizeof old_size);
  // A refusal from here on leaves the old block and its count untouched, so the caller still owns
  // it.
  if (!admitted(*budget)) return refuse(*budget);
  // Only growth is measured against the remainder; shrinking passes even with the budget full.
  if (size > old_size && size - old_size > budget->limit - std::min(budget->used, budget->limit))
    return refuse(*budget);
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + HEADER));
  if (!grown) {
    ++budget->refused_by_system;
    return refuse(*budget);
  }
  std::memcpy(grown, &size, sizeof size);
  budget->used = budget->used - old_size + size;
  return grown + HEADER;
}

// Locks are taken far more often than memory: only every LOCK_STRIDE-th taking asks, which is still
// thousands of times a millisecond while operators run.
constexpr unsigned LOCK_STRIDE = 64;

void budget_lock(void* opaque, int) {
  auto* budget = static_cast<MemoryBudget*>(opaque);
  // Asks at takings 64, 128 and so on; wraparound of the unsigned counter keeps that rhythm, as 64
  // is a power of two.
  if (++budget->locks_taken % LOCK_STRIDE == 0) admitted(*budget);
}

void budget_unlock(void*, int) {}

}  // namespace

// Both tables store this object's address, so a copy's callbacks would charge the original.
MemoryBudget::MemoryBudget(size_t limit)
    : limit(limit), alloc{this, budget_malloc, budget_realloc, budget_free}, locks{this, budget_lock, budget_unlock} {}

}  // namespace sorvane::platform::pdf
