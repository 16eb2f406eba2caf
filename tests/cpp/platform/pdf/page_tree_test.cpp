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
// The same number of pages, which the catalog does not lead to: found among the objects.
const std::string LOST_PAGES_101 = std::string(SORVANE_FIXTURES) + "/validator/lost_hundred_one_pages.pdf";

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

// Leaves the budget `room` bytes above what it holds once the file is open, for the walk.
struct LimitOnWalk {
  MemoryBudget& budget;
  size_t room;
  void apply() const { budget.limit = budget.used + room; }
};

// One way of finding a file's pages: the walk of its tree, or find_pages on a file whose catalog
// lost the tree (which searches the objects).
struct PageSearch {
  const char* name;
  const std::string* path;
  int (*count)(fz_context*, pdf_document*, const fz_cookie*, const MemoryBudget*);
};

const PageSearch SEARCHES[] = {
    {"walk", &PAGES_101,
     [](fz_context* ctx, pdf_document* doc, const fz_cookie* cookie, const MemoryBudget* budget) {
       return walk_page_tree(ctx, doc, nullptr, cookie, budget);
     }},
    {"objects", &LOST_PAGES_101,
     [](fz_context* ctx, pdf_document* doc, const fz_cookie* cookie, const MemoryBudget* budget) {
       int from_objects = 0;
       const int pages = find_pages(ctx, doc, nullptr, cookie, budget, &from_objects);
       if (!from_objects) fz_throw(ctx, FZ_ERROR_GENERIC, "the pages were not searched among the objects");
       return pages;
     }},
};

// Opens the file and finds its pages, the watch armed for the search only (no C++ object with a
// destructor lives in this frame, which MuPDF's errors jump into).
Walk walk(fz_context* ctx, const PageSearch& search, StopAfter& stop, const fz_cookie* cookie,
          const MemoryBudget* budget = nullptr, const LimitOnWalk* limit = nullptr) {
  Walk out;
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, search.path->c_str());
    pdf_count_pages(ctx, doc);
    stop.armed = true;
    if (limit) limit->apply();
    out.pages = search.count(ctx, doc, cookie, budget);
  }
  fz_always(ctx) {
    stop.armed = false;
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) out.error = fz_caught(ctx);
  return out;
}

// MuPDF passes over an object whose allocation was refused as a null one: a walk (or a search of
// the objects) stopped among the page objects ends there instead of trying to read every page
// left, and leaves nothing held.
TEST(PdfPageTree, AStoppedWalkEndsAtOnceAndHoldsNothing) {
  for (const PageSearch& search : SEARCHES)
  for (const int stop_after : {0, 30, 200, 600}) {
    SCOPED_TRACE(std::string(search.name) + " " + std::to_string(stop_after));
    MemoryBudget budget(size_t{1} << 28);
    StopAfter stop;
    stop.stop_after = stop_after;
    budget.admits = {&StopAfter::admits, &stop};
    fz_context* ctx = fz_new_context(&budget.alloc, &budget.locks, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    fz_set_warning_callback(ctx, ignore_message, nullptr);
    fz_set_error_callback(ctx, ignore_message, nullptr);
    const Walk walked = walk(ctx, search, stop, stop_after == 0 ? nullptr : &stop.cookie);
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

// The same passing-over hides a load refused for want of memory: a walk (or a search of the
// objects) that runs out of the document's budget part way fails as one that needs more memory,
// and never counts a short tree.
TEST(PdfPageTree, AWalkOutOfMemoryFailsInsteadOfCountingShort) {
  for (const PageSearch& search : SEARCHES) {
  int whole_walks = 0, memory_failures = 0;
  for (size_t room = 0; room <= 128 * 1024; room += 1024) {
    SCOPED_TRACE(std::string(search.name) + " " + std::to_string(room));
    MemoryBudget budget(size_t{1} << 28);
    fz_context* ctx = fz_new_context(&budget.alloc, &budget.locks, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    fz_set_warning_callback(ctx, ignore_message, nullptr);
    fz_set_error_callback(ctx, ignore_message, nullptr);
    LimitOnWalk limit{budget, room};
    StopAfter never;
    const Walk walked = walk(ctx, search, never, nullptr, &budget, &limit);
    fz_drop_context(ctx);
    if (walked.error == 0) {
      EXPECT_EQ(walked.pages, 101);
      ++whole_walks;
    } else {
      EXPECT_EQ(walked.error, FZ_ERROR_MEMORY);
      ++memory_failures;
    }
    EXPECT_EQ(budget.used, 0u);
  }
  // Either search of these files needs some tens of KB: the rooms span both sides of that.
  EXPECT_GT(memory_failures, 0) << search.name;
  EXPECT_GT(whole_walks, 0) << search.name;
  }
}

}  // namespace
}  // namespace sorvane::platform::pdf
