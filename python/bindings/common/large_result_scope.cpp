#include "common/large_result_scope.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace sorvane::bindings {

namespace {

// Arenas of a large result come from blocks of this size, each on a boundary of its size, so
// that the kernel can back a whole block with one huge page. Where every page fault is costly
// (a virtual machine with shadow page tables takes 10-15 us for each 4 KB page), a block then
// costs one fault instead of 512, and a result of 60 MB some 30 instead of 15,000.
constexpr size_t HUGE_BLOCK = size_t{2} << 20;

// The size of the arenas the interpreter asks for, once a scope has seen one asked for: rooms
// made before that ready none.
std::atomic<size_t> interpreter_arena_size{0};

// Rooms that exist right now, on any thread.
std::atomic<int> rooms_open{0};

// How many freed arenas wait to be taken again, for rooms to read without the GIL.
std::atomic<size_t> spare_arenas{0};

// The kernel refused to bring pages in ahead: rooms ready nothing from then on.
std::atomic<bool> populate_refused{false};

// All of this is read and written only with the GIL held.
struct ArenaWrapping {
  // The allocator found when ours went in: arenas it mapped before stay its own, and it frees
  // every arena ours does not keep.
  PyObjectArenaAllocator wrapped{};
  // Scopes and results underway that keep our allocator in place; the allocator found goes back
  // when the last one ends.
  int users = 0;
  bool active = false;  // the outermost scope is open
  size_t arenas_mapped = 0;  // since the outermost scope began
  // Whether the wrapped allocator is the interpreter's own, which maps each arena by itself and
  // unmaps it with munmap: only that one can free arenas cut from a block of ours.
  bool blocks_allowed = false;
  // The part of the last block not yet handed out; unmapped when the outermost scope ends.
  char* block_rest = nullptr;
  size_t block_rest_size = 0;
  // Someone replaced the allocator while ours was in place and may be passing calls on to ours:
  // wrapping theirs in turn would loop, so ours never goes in again.
  bool abandoned = false;
  ResultRoom* room = nullptr;  // the outermost scope's, if it was given one
  // Arenas freed while ours was in place, kept for the results being made to take again; all of
  // the interpreter's one arena size.
  std::vector<void*> spare;
  size_t spare_size = 0;
};
ArenaWrapping wrapping;

bool interpreters_own(void* function) {
  Dl_info theirs{}, interpreter{};
  return dladdr(function, &theirs) != 0 &&
         dladdr(reinterpret_cast<void*>(&PyObject_GetArenaAllocator), &interpreter) != 0 &&
         theirs.dli_fbase == interpreter.dli_fbase;
}

// Whether arenas may come from blocks of ours under this allocator. Looking a function up
// walks the symbol tables, so the answer is kept for the allocator last asked about.
bool blocks_allowed_under(const PyObjectArenaAllocator& allocator) {
  static PyObjectArenaAllocator asked{};
  static bool answer = false;
  if (allocator.alloc != asked.alloc || allocator.free != asked.free || allocator.ctx != asked.ctx) {
    asked = allocator;
    answer = allocator.alloc && allocator.free && interpreters_own(reinterpret_cast<void*>(allocator.alloc)) &&
             interpreters_own(reinterpret_cast<void*>(allocator.free));
  }
  return answer;
}

// At most this many freed arenas wait for a result to take them (64 MB of the interpreter's
// 1 MB arenas): about what one large page's result fills.
constexpr size_t SPARE_ARENAS = 64;

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void release_block_rest() {
  if (wrapping.block_rest_size > 0) munmap(wrapping.block_rest, wrapping.block_rest_size);
  wrapping.block_rest = nullptr;
  wrapping.block_rest_size = 0;
}

// A fresh block with its pages in memory, or nullptr when the system has no room for one.
char* map_block() {
  // Twice the size, so that a boundary falls inside; what lies outside the block goes back.
  void* mapped = mmap(nullptr, 2 * HUGE_BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const auto block = (start + HUGE_BLOCK - 1) & ~(HUGE_BLOCK - 1);
  if (block > start) munmap(mapped, block - start);
  const auto end = start + 2 * HUGE_BLOCK;
  if (end > block + HUGE_BLOCK) munmap(reinterpret_cast<void*>(block + HUGE_BLOCK), end - block - HUGE_BLOCK);
  auto* out = reinterpret_cast<char*>(block);
  // Either advice may be refused (huge pages switched off, an older kernel): the pages then come
  // in one by one, on first touch at the latest.
  madvise(out, HUGE_BLOCK, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(out, HUGE_BLOCK, MADV_POPULATE_WRITE);
#endif
  return out;
}

void* arena_from_block(size_t size) {
  if (wrapping.block_rest_size < size) {
    release_block_rest();
    char* block = map_block();
    if (!block) return nullptr;
    wrapping.block_rest = block;
    wrapping.block_rest_size = HUGE_BLOCK;
  }
  void* arena = wrapping.block_rest;
  wrapping.block_rest += size;
  wrapping.block_rest_size -= size;
  return arena;
}

// Brings the arena's pages in at once. An allocator of another kind may hand out any address,
// so only the arena's whole pages are touched.
void populate(void* arena, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = page_size();
  const auto start = (reinterpret_cast<std::uintptr_t>(arena) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(arena) + size) & ~(page - 1);
  // A kernel without the advice refuses it; the pages then come in on first touch, as before.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)arena;
  (void)size;
#endif
}

void* spare_arena(size_t size) {
  if (wrapping.spare.empty() || size != wrapping.spare_size) return nullptr;
  void* arena = wrapping.spare.back();
  wrapping.spare.pop_back();
  spare_arenas.store(wrapping.spare.size(), std::memory_order_relaxed);
  return arena;
}

void* prefaulted_arena(void*, size_t size) {
  // The interpreter also takes the chunks of its threads' frame stacks from this allocator,
  // smaller than its object arenas as a rule: the largest size asked for is the arena size.
  if (size > interpreter_arena_size.load(std::memory_order_relaxed))
    interpreter_arena_size.store(size, std::memory_order_relaxed);
  // A spare arena has its pages in memory already.
  if (void* arena = spare_arena(size)) return arena;
  if (!wrapping.active) return wrapping.wrapped.alloc(wrapping.wrapped.ctx, size);
  ++wrapping.arenas_mapped;
  // Arenas of a room are unmapped by whoever frees them, as the interpreter's own are.
  if (wrapping.room && wrapping.blocks_allowed) {
    if (void* arena = wrapping.room->take(size)) return arena;
  }
  // The first arena of a scope comes in page by page, as it would have: a result that needs no
  // more than one costs no memory beyond what it touches. One that maps a second is large: that
  // arena and the ones after come in whole, and it fills them all but the last anyway.
  if (wrapping.arenas_mapped == 1) return wrapping.wrapped.alloc(wrapping.wrapped.ctx, size);
  const bool fits_blocks = size > 0 && size <= HUGE_BLOCK && HUGE_BLOCK % size == 0 && size % page_size() == 0;
  if (wrapping.blocks_allowed && fits_blocks) {
    if (void* arena = arena_from_block(size)) return arena;
  }
  void* arena = wrapping.wrapped.alloc(wrapping.wrapped.ctx, size);
  if (arena) populate(arena, size);
  return arena;
}

void free_wrapped_arena(void*, void* arena, size_t size) {
  // Only object arenas are kept: a frame-stack chunk is asked for again seldom, and at its own size.
  const bool object_arena = size == interpreter_arena_size.load(std::memory_order_relaxed);
  if (wrapping.users > 0 && object_arena && wrapping.spare.size() < SPARE_ARENAS &&
      (wrapping.spare.empty() || size == wrapping.spare_size)) {
    wrapping.spare_size = size;
    wrapping.spare.push_back(arena);
    spare_arenas.store(wrapping.spare.size(), std::memory_order_relaxed);
    return;
  }
  wrapping.wrapped.free(wrapping.wrapped.ctx, arena, size);
}

void release_spare() {
  for (void* arena : wrapping.spare) wrapping.wrapped.free(wrapping.wrapped.ctx, arena, wrapping.spare_size);
  wrapping.spare.clear();
  spare_arenas.store(0, std::memory_order_relaxed);
}

// Puts our allocator in place for one more user; false once someone else's has replaced it.
bool begin_use() {
  if (wrapping.abandoned) return false;
  if (wrapping.users == 0) {
    PyObject_GetArenaAllocator(&wrapping.wrapped);
    wrapping.blocks_allowed = blocks_allowed_under(wrapping.wrapped);
    PyObjectArenaAllocator ours{nullptr, prefaulted_arena, free_wrapped_arena};
    PyObject_SetArenaAllocator(&ours);
  }
  ++wrapping.users;
  return true;
}

// The last user gives the spare arenas back and puts the allocator it found back in place,
// unless someone has replaced ours meanwhile: theirs then stays.
void end_use() {
  if (--wrapping.users > 0) return;
  release_spare();
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  if (current.alloc == prefaulted_arena) PyObject_SetArenaAllocator(&wrapping.wrapped);
  else wrapping.abandoned = true;
}

// The collector's pauses open on any thread; read and written with the GIL held.
struct CollectorPauses {
  int open = 0;
  bool resume = false;  // the collector ran when the first of them began, and has not resumed
  std::chrono::steady_clock::time_point since;
};
CollectorPauses pauses;

// Pauses that overlap keep the collector paused together for no longer than this.
constexpr auto LONGEST_JOINT_PAUSE = std::chrono::seconds(1);

}  // namespace

CollectorPause::CollectorPause() {
  if (pauses.open++ > 0) return;
  pauses.resume = PyGC_Disable() == 1;
  pauses.since = std::chrono::steady_clock::now();
}

CollectorPause::~CollectorPause() {
  const bool last = --pauses.open == 0;
  if (!pauses.resume) return;
  if (last || std::chrono::steady_clock::now() - pauses.since > LONGEST_JOINT_PAUSE) {
    PyGC_Enable();
    pauses.resume = false;
  }
}

ResultRoom::ResultRoom() { rooms_open.fetch_add(1, std::memory_order_relaxed); }

ResultRoom::~ResultRoom() {
  for (void* arena : ready_) munmap(arena, arena_size_);
  rooms_open.fetch_sub(1, std::memory_order_relaxed);
}

bool ResultRoom::worth_preparing() const { return rooms_open.load(std::memory_order_relaxed) > 1; }

void ResultRoom::prepare(size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const size_t arena_size = interpreter_arena_size.load(std::memory_order_relaxed);
  if (arena_size == 0 || arena_size % page_size() != 0) return;
  // So little seldom needs a new arena: its few faults cost less than bringing a whole one in.
  if (bytes < arena_size / 8) return;
  // Arenas freed by other results come first, with their pages in memory already; other rooms
  // may take them before this one, so this only keeps from readying what is clearly spare.
  const size_t spare = spare_arenas.load(std::memory_order_relaxed) * arena_size;
  if (spare >= bytes) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (arena_size != arena_size_) {
    // Readied for another size: none of them may be handed out for this one.
    for (void* arena : ready_) munmap(arena, arena_size_);
    ready_.clear();
    arena_size_ = arena_size;
  }
  while (ready_.size() * arena_size + spare < bytes && !populate_refused.load(std::memory_order_relaxed)) {
    void* arena = mmap(nullptr, arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED) return;  // the scope maps arenas as it would have
    if (madvise(arena, arena_size, MADV_POPULATE_WRITE) != 0) {
      // An older kernel refuses the advice for good; no memory for it refuses it this time.
      if (errno == EINVAL) populate_refused.store(true, std::memory_order_relaxed);
      munmap(arena, arena_size);
      return;
    }
    ready_.push_back(arena);
  }
#else
  (void)bytes;
#endif
}

void* ResultRoom::take(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_.empty() || size != arena_size_) return nullptr;
  void* arena = ready_.back();
  ready_.pop_back();
  return arena;
}

LargeResultScope::LargeResultScope(ResultRoom& room) : LargeResultScope() {
  if (arenas_prefaulted_) wrapping.room = &room;
}

LargeResultScope::LargeResultScope() : arenas_prefaulted_(false) {
  if (wrapping.active || !begin_use()) return;
  wrapping.arenas_mapped = 0;
  wrapping.active = arenas_prefaulted_ = true;
}

LargeResultScope::~LargeResultScope() {
  if (arenas_prefaulted_) {
    wrapping.active = false;
    wrapping.room = nullptr;
    release_block_rest();
    end_use();
  }
}

ResultUnderway::ResultUnderway() : counted_(begin_use()) {}

ResultUnderway::~ResultUnderway() {
  if (counted_) end_use();
}

}  // namespace sorvane::bindings
