#include "platform/ooxml/parse_watch.hpp"

#include <pugixml.hpp>

#include <cstdlib>

#include "base/interruption.hpp"

namespace sorvane::platform::ooxml {

namespace {

thread_local ParseWatch* current_watch = nullptr;

}  // namespace

// The tree parser's allocation functions. The parser is linked into the library privately, so
// they serve only our own parses; they are plain malloc and free whenever no watch is on.
struct WatchedAllocation {
  static void* allocate(size_t size) {
    ParseWatch* const watch = current_watch;
    if (watch && !watch->admits()) return nullptr;
    return std::malloc(size);
  }
  static void deallocate(void* block) { std::free(block); }

  // Installed as the library is loaded, before any thread can parse: changing them later would
  // race with parses already under way on other threads.
  WatchedAllocation() { pugi::set_memory_management_functions(&allocate, &deallocate); }
};

namespace {

const WatchedAllocation installed;

}  // namespace

ParseWatch::ParseWatch() noexcept : previous_(current_watch) { current_watch = this; }

ParseWatch::~ParseWatch() { current_watch = previous_; }

bool ParseWatch::admits() noexcept {
  if (stop_) return false;
  // What the host runs while it is asked (a signal handler of its own) parses unwatched.
  current_watch = nullptr;
  try {
    base::check_stop();
  } catch (...) {
    stop_ = std::current_exception();
  }
  current_watch = this;
  return !stop_;
}

}  // namespace sorvane::platform::ooxml
