#include "platform/pdf_layout/page_counter.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/pdf/memory_budget.hpp"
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

// The pages the document really has: the leaves of its page tree, found by walking it from the
// catalog. The /Count entries are not trusted, since nothing checks them against the tree; a
// node reached a second time (a tree that holds itself, or a branch hung in two places) is
// damage, raised as a MuPDF error. Plain C: MuPDF may leave this frame by a non-local exit.
int count_page_tree_leaves(fz_context* ctx, pdf_document* doc) {
  unsigned char* seen = nullptr;
  pdf_obj** stack = nullptr;
  int pages = 0;
  fz_var(seen);
  fz_var(stack);
  fz_var(pages);
  fz_try(ctx) {
    const int objects = pdf_xref_len(ctx, doc);
    seen = static_cast<unsigned char*>(fz_calloc(ctx, static_cast<size_t>(objects) / 8 + 1, 1));
    int capacity = 64;
    int depth = 0;
    stack = fz_malloc_array(ctx, capacity, pdf_obj*);
    stack[depth++] = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    while (depth > 0) {
      pdf_obj* node = stack[--depth];
      if (pdf_is_indirect(ctx, node)) {
        const int number = pdf_to_num(ctx, node);
        if (number > 0 && number < objects) {
          const unsigned char bit = static_cast<unsigned char>(1u << (number & 7));
          if (seen[number >> 3] & bit)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is damaged: it reaches object %d twice", number);
          seen[number >> 3] |= bit;
        }
      }
      if (!pdf_is_dict(ctx, node)) continue;  // a dangling or null kid is no page
      pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
      pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      const bool is_page = pdf_name_eq(ctx, type, PDF_NAME(Page));
      if (!is_page && pdf_is_array(ctx, kids)) {
        const int count = pdf_array_len(ctx, kids);
        for (int i = 0; i < count; ++i) {
          if (depth == capacity) {
            if (capacity > (1 << 29)) fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is too large");
            capacity *= 2;
            stack = fz_realloc_array(ctx, stack, capacity, pdf_obj*);
          }
          stack[depth++] = pdf_array_get(ctx, kids, i);
        }
      } else if (is_page || !type) {
        if (pages == INT_MAX) fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is too large");
        ++pages;
      }
    }
  }
  fz_always(ctx) {
    fz_free(ctx, stack);
    fz_free(ctx, seen);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return pages;
}

// Every MuPDF call that may raise sits in this one frame, which holds no C++ object with a
// destructor, so MuPDF's non-local exits are safe.
void open_and_count(fz_context* ctx, ReaderState* state, Outcome* outcome) {
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_try(ctx) {
    stm = fz_new_stream(ctx, state, next_bytes, drop_nothing);
    stm->seek = seek_bytes;
    doc = pdf_open_document_with_stream(ctx, stm);
    // MuPDF's own count refuses a negative /Count; the walk gives the number.
    pdf_count_pages(ctx, doc);
    outcome->pages = count_page_tree_leaves(ctx, doc);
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
  // MuPDF allocates through a counter, so a hostile file cannot take all memory.
  pdf::MemoryBudget budget(limits.max_memory);
  fz_context* ctx = fz_new_context(&budget.alloc, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw ValueError("Failed to open PDF document: the document needs more memory than allowed");
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  fz_set_error_callback(ctx, ignore_message, nullptr);
  auto state = std::make_unique<ReaderState>();
  state->reader = &reader;
  Outcome outcome;
  open_and_count(ctx, state.get(), &outcome);
  fz_drop_context(ctx);
  if (state->failure) std::rethrow_exception(state->failure);
  if (outcome.pages < 0) throw ValueError(std::string("Failed to open PDF document: ") + outcome.message);
  return outcome.pages;
}

}  // namespace sorvane::platform::pdf_layout
