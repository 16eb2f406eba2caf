#include "platform/pdf_layout/page_counter.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/pdf/memory_budget.hpp"
#include "platform/pdf/page_tree.hpp"
#include "platform/pdf/stop_watch.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::pdf_layout {

namespace {

void ignore_message(void*, const char*) {}

// The state of the MuPDF stream over the reader. A C++ exception cannot cross MuPDF's frames,
// so a failing reader's exception is kept here and rethrown once MuPDF has returned.
struct ReaderState {
  stream::SeekableReader* reader = nullptr;
  std::exception_ptr failure;
  unsigned char buffer[32768];
};

int next_bytes(fz_context* ctx, fz_stream* stm, size_t) {
  auto* state = static_cast<ReaderState*>(stm->state);
  size_t got = 0;
  try {
    got = state->reader->read(reinterpret_cast<char*>(state->buffer), sizeof state->buffer);
  } catch (...) {
    state->failure = std::current_exception();
  }
  if (state->failure) fz_throw(ctx, FZ_ERROR_GENERIC, "the stream cannot be read");
  stm->rp = state->buffer;
  stm->wp = state->buffer + got;
  stm->pos += static_cast<int64_t>(got);
  if (got == 0) return EOF;
  return *stm->rp++;
}

void seek_bytes(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
  auto* state = static_cast<ReaderState*>(stm->state);
  int64_t position = 0;
  try {
    position = state->reader->seek(offset, whence);
  } catch (...) {
    state->failure = std::current_exception();
  }
  if (state->failure) fz_throw(ctx, FZ_ERROR_GENERIC, "the stream cannot be positioned");
  stm->pos = position;
  stm->rp = state->buffer;
  stm->wp = state->buffer;
}

void drop_nothing(fz_context*, void*) {}

struct Outcome {
  int pages = -1;
  char message[512] = {0};
};

// Every MuPDF call that may raise sits in this one frame, which holds no C++ object with a
// destructor, so MuPDF's non-local exits are safe.
void open_and_count(fz_context* ctx, ReaderState* state, const fz_cookie* cookie, const pdf::MemoryBudget* budget,
                    Outcome* outcome) {
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_try(ctx) {
    stm = fz_new_stream(ctx, state, next_bytes, drop_nothing);
    stm->seek = seek_bytes;
    doc = pdf_open_document_with_stream(ctx, stm);
    // MuPDF's own count refuses a negative /Count; the walk (or the page objects, where the
    // catalog lost its tree) gives the number, as the readers find the pages.
    pdf_count_pages(ctx, doc);
    outcome->pages = pdf::find_pages(ctx, doc, nullptr, cookie, budget, nullptr);
  }
  fz_always(ctx) {
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    outcome->pages = -1;
    std::snprintf(outcome->message, sizeof outcome->message, "%s", fz_caught_message(ctx));
  }
}

}  // namespace

int count_pdf_pages(stream::SeekableReader& reader, const PageCountLimits& limits) {
  // MuPDF allocates through a counter, so a hostile file cannot take all memory; its locks go
  // through the same budget, so that a stop request is seen while a large page tree is read.
  pdf::MemoryBudget budget(limits.max_memory);
  fz_context* ctx = fz_new_context(&budget.alloc, &budget.locks, FZ_STORE_DEFAULT);
  if (!ctx) throw ValueError("Failed to open PDF document: the document needs more memory than allowed");
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  fz_set_error_callback(ctx, ignore_message, nullptr);
  auto state = std::make_unique<ReaderState>();
  state->reader = &reader;
  Outcome outcome;
  pdf::StopWatch watch(budget);
  open_and_count(ctx, state.get(), watch.cookie(), &budget, &outcome);
  fz_drop_context(ctx);
  // A stop request ends the count with a failure it caused: the request is what is raised.
  watch.raise_stop();
  if (state->failure) std::rethrow_exception(state->failure);
  if (outcome.pages < 0) throw ValueError(std::string("Failed to open PDF document: ") + outcome.message);
  return outcome.pages;
}

}  // namespace sorvane::platform::pdf_layout
