#pragma once
// The pages of a PDF as its page tree holds them. The /Count entries of the tree are not
// trusted, since nothing checks them against the tree: a file may claim a million pages and
// hold one. The pages are the leaves found by walking the tree from the catalog, or, in a file
// whose catalog does not lead to them, the page objects found in the file (find_pages); every
// reader of the library (and the page count check) takes them as the document's pages.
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

// The objects of /Type /Page in the file, in the order of their object numbers, for a file whose
// catalog has lost its page tree. An object that cannot be read is passed over as no page, unless
// reading it ran out of `budget` (FZ_ERROR_MEMORY); `cookie` stops the search as it stops the walk.
// Returns and hands out the pages as walk_page_tree does, each an indirect reference.
int find_page_objects(fz_context* ctx, pdf_document* doc, pdf_obj*** pages, const fz_cookie* cookie,
                      const MemoryBudget* budget);

// The document's pages: the leaves of its page tree (walk_page_tree), or, when the catalog does
// not lead to a usable tree, the page objects found in the file (find_page_objects). A usable tree
// is a branch (a dictionary with a /Kids array, not itself a page) that holds at least one page;
// a catalog without /Pages, or whose /Pages is some other object or a branch whose kids reach no
// page, has lost its pages' tree while the pages themselves are usually still in the file. A tree
// that holds itself is still damage, raised by the walk. `*from_objects` (may be null) tells
// whether the pages were found among the objects. Arguments and result as for walk_page_tree.
int find_pages(fz_context* ctx, pdf_document* doc, pdf_obj*** pages, const fz_cookie* cookie,
               const MemoryBudget* budget, int* from_objects);

void drop_pages(fz_context* ctx, pdf_obj** pages, int count);

// Replaces the catalog's page tree, in memory only, by a balanced tree over `pages` whose
// /Count entries are right, so that MuPDF finds page n (zero-based) of the walk as its page n,
// in a few steps whatever the shape of the original tree. The pages keep their /Parent, so
// what they inherit from the original tree stays as it was.
void install_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj** pages, int count);

}  // namespace sorvane::platform::pdf
