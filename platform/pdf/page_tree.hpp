#pragma once
// The pages of a PDF as its page tree holds them. The /Count entries of the tree are not
// trusted, since nothing checks them against the tree: a file may claim a million pages and
// hold one. The pages are the leaves found by walking the tree from the catalog, which every
// reader of the library (and the page count check) takes as the document's pages.
//
// These functions raise MuPDF errors (fz_throw) and must be called inside an fz_try block of a
// frame that holds no C++ object with a destructor.

extern "C" {
#include <mupdf/fitz.h>
}

#include "platform/pdf/memory_budget.hpp"

struct pdf_document;
struct pdf_obj;

namespace sorvane::platform::pdf {

// The leaves of the page tree, in document order: a node of /Type /Page, or a dictionary
// without /Type and without a /Kids array; a node of another /Type with a /Kids array is a
// branch, and anything else (a null or dangling kid, a node of another kind) is no page. A
// node reached a second time (a tree that holds itself, or a branch hung in two places) is
// damage, raised as "the page tree is damaged: it reaches object N twice". Returns the number
// of pages; when `pages` is not null it receives a new array (fz_malloc) of the page objects,
// holding one reference to each (release with drop_pages). Once `cookie` (may be null) is
// aborted, the walk ends with an FZ_ERROR_ABORT before the next node: MuPDF passes over an
// object it fails to load, the refused allocations of a stop request among them, as a null one,
// so a stopped walk would otherwise go on reading every node left. For the same reason a node
// whose load ran out of memory would be taken for no page: once `budget` (the context's; may be
// null) has refused an allocation during the walk, the walk ends with an FZ_ERROR_MEMORY
// instead of counting a short tree.
int walk_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj*** pages, const fz_cookie* cookie,
                   const MemoryBudget* budget);

void drop_pages(fz_context* ctx, pdf_obj** pages, int count);

// Replaces the catalog's page tree, in memory only, by a balanced tree over `pages` whose
// /Count entries are right, so that MuPDF finds page n (zero-based) of the walk as its page n,
// in a few steps whatever the shape of the original tree. The pages keep their /Parent, so
// what they inherit from the original tree stays as it was.
void install_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj** pages, int count);

}  // namespace sorvane::platform::pdf
