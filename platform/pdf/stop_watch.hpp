#pragma once
// MuPDF's work that answers a request to stop (base/interruption.hpp). Nothing of ours runs
// while MuPDF works except its allocations and the takings of its locks, which all pass through
// the session's budget (memory_budget.hpp): while a watch is on, each of them polls (operators
// that allocate nothing still take locks). A stop request refuses every later allocation, which
// ends the work as fast as MuPDF unwinds, and sets the abort of the watch's cookie, which MuPDF
// reads between the operators of a page's content. The request is
// kept to be raised once MuPDF's frames are left, as an exception must not cross them: every
// watched call is followed by raise_stop(), before its failure is looked at.

extern "C" {
#include <mupdf/fitz.h>
}

#include <exception>

#include "platform/pdf/memory_budget.hpp"

namespace sorvane::platform::pdf {

class StopWatch {
 public:
  // Watches the allocations counted against `budget` until destroyed.
  explicit StopWatch(MemoryBudget& budget) noexcept;
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  // For fz_run_page and the like.
  fz_cookie* cookie() { return &cookie_; }
  // For loops of ours between MuPDF's calls, which read its abort.
  const fz_cookie* cookie() const { return &cookie_; }
  bool stopped() const { return static_cast<bool>(stop_); }
  // Raises the stop request met so far, if any (the host's Interruption).
  void raise_stop() const {
    if (stop_) std::rethrow_exception(stop_);
  }

 private:
  static bool admits(void* opaque) noexcept;

  MemoryBudget& budget_;
  MemoryBudget::Admission previous_;
  fz_cookie cookie_{};
  std::exception_ptr stop_;
};

}  // namespace sorvane::platform::pdf
