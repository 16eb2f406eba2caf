#include "platform/pdf/page_tree.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <mupdf/pdf.h>
}

#include <string>

#include "platform/pdf/memory_budget.hpp"

namespace sorvane::platform::pdf {
namespace {

const std::string PAGES_101 = std::string(SORVANE_FIXTURES) + "/validator/hundred_one_pages.pdf";

void ignore_message(void*, const char*) {}

// Refuses every allocation from the `stop_after`-th one asked once armed (0: none), aborting the
// cookie as a stop request does (stop_watch.hpp), and counts the allocations asked after that.
struct StopAfter {
  fz_cookie cookie{};
  bool armed = false;
  int stop_after = 0;
  int asked = 0;
  int asked_after_stop = 0;

  static bool admits(void* opaque) noexcept {
    auto* self = static_cast<StopAfter*>(opaque);
    if (!self->armed || self->stop_after == 0) return true;
    if (self->cookie.abort) {
      ++self->asked_after_stop;
      return false;
    }
    if (++self->asked < self->stop_after) return true;
    self->cookie.abort = 1;
    return false;
  }
};

struct Walk {
  int pages = -1;
  int error = 0;  // MuPDF's error code, 0 when the walk went through
};

// Opens the file and walks its tree, the watch armed for the walk only (no C++ object with a
// destructor lives in this frame, which MuPDF's errors jump into).
Walk walk(fz_context* ctx, StopAfter& stop, const fz_cookie* cookie) {
  Walk out;
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, PAGES_101.c_str());
    pdf_count_pages(ctx, doc);
    stop.armed = true;
    out.pages = walk_page_tree(ctx, doc, nullptr, cookie);
  }
  fz_always(ctx) {
    stop.armed = false;
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) out.error = fz_caught(ctx);
  return out;
}

// MuPDF passes over an object whose allocation was refused as a null one: a walk stopped among the
// page objects ends there instead of trying to read every page left, and leaves nothing held.
TEST(PdfPageTree, AStoppedWalkEndsAtOnceAndHoldsNothing) {
  for (const int stop_after : {0, 30, 200, 600}) {
    SCOPED_TRACE(stop_after);
    MemoryBudget budget(size_t{1} << 28);
    StopAfter stop;
    stop.stop_after = stop_after;
    budget.admits = {&StopAfter::admits, &stop};
    fz_context* ctx = fz_new_context(&budget.alloc, &budget.locks, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    fz_set_warning_callback(ctx, ignore_message, nullptr);
    fz_set_error_callback(ctx, ignore_message, nullptr);
    const Walk walked = walk(ctx, stop, stop_after == 0 ? nullptr : &stop.cookie);
    fz_drop_context(ctx);
    if (stop_after == 0) {
      EXPECT_EQ(walked.pages, 101);  // never stopped, no cookie
      EXPECT_EQ(walked.error, 0);
    } else {
      EXPECT_EQ(walked.error, FZ_ERROR_ABORT);
      EXPECT_EQ(walked.pages, -1);
      // The node being read when the stop came may ask again, the hundred pages left do not.
      EXPECT_LT(stop.asked_after_stop, 10);
    }
    EXPECT_EQ(budget.used, 0u);
  }
}

}  // namespace
}  // namespace sorvane::platform::pdf
