#pragma once
// A tree parse that answers a request to stop (base/interruption.hpp). The parser runs none of our
// code except the allocation of its node pages (one every 32 KB of nodes), which pass through
// functions this library gives its own private copy of the parser: while a watch is on, each of
// them asks the host. A stop request refuses that allocation and every later one of the watched
// parse, which then ends as out of memory. The request is kept to be raised once the parser's
// frames are left, as an exception must not cross them: every watched parse is followed by
// raise_stop(), before its status is looked at.

#include <exception>

namespace sorvane::platform::ooxml {

class ParseWatch {
 public:
  // Watches the tree parser's allocations on this thread until destroyed.
  ParseWatch() noexcept;
  ~ParseWatch();
  ParseWatch(const ParseWatch&) = delete;
  ParseWatch& operator=(const ParseWatch&) = delete;

  // Raises the stop request met so far, if any (the host's Interruption).
  void raise_stop() const {
    if (stop_) std::rethrow_exception(stop_);
  }

 private:
  friend struct WatchedAllocation;
  bool admits() noexcept;

  ParseWatch* previous_;
  std::exception_ptr stop_;
};

// Runs `parse` (a call of the tree parser) watched, and raises a stop request met on the way.
template <class Parse>
auto watched_parse(Parse&& parse) {
  const ParseWatch watch;
  auto parsed = parse();
  watch.raise_stop();
  return parsed;
}

}  // namespace sorvane::platform::ooxml
