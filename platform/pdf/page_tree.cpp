#include "platform/pdf/page_tree.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <climits>

namespace sorvane::platform::pdf {

// Plain C below: MuPDF may leave these frames by a non-local exit.

namespace {

size_t refusals(const MemoryBudget* budget) { return budget ? budget->refused : 0; }

// A node taken for no page, or for a page because it has no kids, while an allocation was refused
// in its reading may have been a load that failed: that is a want of memory, not the tree's shape.
// (A refusal that MuPDF got over by emptying its caches leaves the node whole, and passes.)
void check_absence(fz_context* ctx, const MemoryBudget* budget, size_t refused_before_node) {
  if (refusals(budget) != refused_before_node)
    fz_throw(ctx, FZ_ERROR_MEMORY, "the page tree needs more memory than allowed");
}

}  // namespace

int walk_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj*** pages_out, const fz_cookie* cookie,
                   const MemoryBudget* budget) {
  unsigned char* seen = nullptr;
  pdf_obj** stack = nullptr;
  pdf_obj** pages = nullptr;
  int count = 0;
  fz_var(seen);
  fz_var(stack);
  fz_var(pages);
  fz_var(count);
  fz_try(ctx) {
    const int objects = pdf_xref_len(ctx, doc);
    seen = static_cast<unsigned char*>(fz_calloc(ctx, static_cast<size_t>(objects) / 8 + 1, 1));
    int capacity = 64;
    int depth = 0;
    int page_capacity = 0;
    stack = fz_malloc_array(ctx, capacity, pdf_obj*);
    size_t refused_before_node = refusals(budget);  // the root's reading begins with its lookup
    stack[depth++] = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    while (depth > 0) {
      if (cookie && cookie->abort) fz_throw(ctx, FZ_ERROR_ABORT, "the page tree's walk was stopped");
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
      if (!pdf_is_dict(ctx, node)) {  // a dangling or null kid is no page
        check_absence(ctx, budget, refused_before_node);
        continue;
      }
      pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
      pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      const bool is_page = pdf_name_eq(ctx, type, PDF_NAME(Page));
      const bool is_branch = !is_page && pdf_is_array(ctx, kids);
      if (!is_page && !is_branch) check_absence(ctx, budget, refused_before_node);  // no /Kids to go by
      if (is_branch) {
        // Kids go on the stack last first, so that they come off it in their order.
        const int kid_count = pdf_array_len(ctx, kids);
        for (int i = kid_count - 1; i >= 0; --i) {
          if (depth == capacity) {
            if (capacity > (1 << 29)) fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is too large");
            capacity *= 2;
            stack = fz_realloc_array(ctx, stack, capacity, pdf_obj*);
          }
          stack[depth++] = pdf_array_get(ctx, kids, i);
        }
      } else if (is_page || !type) {
        if (count == INT_MAX) fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is too large");
        if (pages_out) {
          if (count == page_capacity) {
            if (page_capacity > (1 << 29)) fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree is too large");
            page_capacity = page_capacity ? page_capacity * 2 : 64;
            pages = fz_realloc_array(ctx, pages, page_capacity, pdf_obj*);
          }
          pages[count] = pdf_keep_obj(ctx, node);
        }
        ++count;
      }
      refused_before_node = refusals(budget);
    }
  }
  fz_always(ctx) {
    fz_free(ctx, stack);
    fz_free(ctx, seen);
  }
  fz_catch(ctx) {
    drop_pages(ctx, pages, pages_out ? count : 0);
    fz_rethrow(ctx);
  }
  if (pages_out) *pages_out = pages;
  return count;
}

namespace {

// Whether object `number` is a page dictionary. A damaged object is no page; a stop or a want of
// memory is no answer about it, and is raised (a stop request refuses allocations, so a load that
// fails for want of memory once `cookie` is aborted was stopped).
bool is_page_object(fz_context* ctx, pdf_document* doc, int number, const fz_cookie* cookie) {
  pdf_obj* object = nullptr;
  int is_page = 0;
  fz_var(object);
  fz_var(is_page);
  fz_try(ctx) {
    object = pdf_load_object(ctx, doc, number);
    is_page = pdf_is_dict(ctx, object) &&
              pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Type)), PDF_NAME(Page));
  }
  fz_always(ctx) pdf_drop_obj(ctx, object);
  fz_catch(ctx) {
    const int code = fz_caught(ctx);
    if (cookie && cookie->abort) fz_throw(ctx, FZ_ERROR_ABORT, "the search for pages was stopped");
    if (code == FZ_ERROR_MEMORY || code == FZ_ERROR_ABORT) fz_rethrow(ctx);
    is_page = 0;
  }
  return is_page != 0;
}

}  // namespace

int find_page_objects(fz_context* ctx, pdf_document* doc, pdf_obj*** pages_out, const fz_cookie* cookie,
                      const MemoryBudget* budget) {
  pdf_obj** pages = nullptr;
  int count = 0;
  fz_var(pages);
  fz_var(count);
  fz_try(ctx) {
    const int objects = pdf_xref_len(ctx, doc);
    int page_capacity = 0;
    for (int number = 1; number < objects; ++number) {
      if (cookie && cookie->abort) fz_throw(ctx, FZ_ERROR_ABORT, "the search for pages was stopped");
      const size_t refused_before = refusals(budget);
      if (!is_page_object(ctx, doc, number, cookie)) {
        check_absence(ctx, budget, refused_before);
        continue;
      }
      if (count == INT_MAX) fz_throw(ctx, FZ_ERROR_GENERIC, "the document has too many pages");
      if (pages_out) {
        if (count == page_capacity) {
          if (page_capacity > (1 << 29)) fz_throw(ctx, FZ_ERROR_GENERIC, "the document has too many pages");
          page_capacity = page_capacity ? page_capacity * 2 : 64;
          pages = fz_realloc_array(ctx, pages, page_capacity, pdf_obj*);
        }
        pages[count] = pdf_new_indirect(ctx, doc, number, 0);
      }
      ++count;
    }
  }
  fz_catch(ctx) {
    drop_pages(ctx, pages, pages_out ? count : 0);
    fz_rethrow(ctx);
  }
  if (pages_out) *pages_out = pages;
  return count;
}

int find_pages(fz_context* ctx, pdf_document* doc, pdf_obj*** pages, const fz_cookie* cookie,
               const MemoryBudget* budget, int* from_objects) {
  if (from_objects) *from_objects = 0;
  const size_t refused_before = refusals(budget);
  pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
  const bool is_branch = pdf_is_dict(ctx, root) && pdf_is_array(ctx, pdf_dict_get(ctx, root, PDF_NAME(Kids))) &&
                         !pdf_name_eq(ctx, pdf_dict_get(ctx, root, PDF_NAME(Type)), PDF_NAME(Page));
  if (!is_branch) check_absence(ctx, budget, refused_before);
  if (is_branch) {
    const int count = walk_page_tree(ctx, doc, pages, cookie, budget);
    if (count > 0) return count;
    if (pages) {
      drop_pages(ctx, *pages, 0);
      *pages = nullptr;
    }
  }
  if (from_objects) *from_objects = 1;
  return find_page_objects(ctx, doc, pages, cookie, budget);
}

void drop_pages(fz_context* ctx, pdf_obj** pages, int count) {
  if (!pages) return;
  for (int i = 0; i < count; ++i) pdf_drop_obj(ctx, pages[i]);
  fz_free(ctx, pages);
}

namespace {

constexpr int FANOUT = 32;  // kids of one branch of the new tree

pdf_obj* new_branch(fz_context* ctx, pdf_document* doc, int kids, int pages, pdf_obj** kid_array) {
  pdf_obj* branch = pdf_new_dict(ctx, doc, 3);
  fz_try(ctx) {
    pdf_dict_put(ctx, branch, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_dict_put_int(ctx, branch, PDF_NAME(Count), pages);
    *kid_array = pdf_dict_put_array(ctx, branch, PDF_NAME(Kids), kids);
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, branch);
    fz_rethrow(ctx);
  }
  return branch;
}

}  // namespace

void install_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj** pages, int count) {
  // One level of the tree at a time, from the pages up: each level's nodes go into branches
  // of up to FANOUT kids, until one level fits under the root.
  pdf_obj* level = nullptr;
  pdf_obj* next = nullptr;
  pdf_obj* branch = nullptr;
  fz_var(level);
  fz_var(next);
  fz_var(branch);
  fz_try(ctx) {
    level = pdf_new_array(ctx, doc, count > 0 ? count : 1);
    for (int i = 0; i < count; ++i) pdf_array_push(ctx, level, pages[i]);
    bool leaves = true;
    while (pdf_array_len(ctx, level) > FANOUT) {
      const int nodes = pdf_array_len(ctx, level);
      next = pdf_new_array(ctx, doc, (nodes + FANOUT - 1) / FANOUT);
      for (int start = 0; start < nodes; start += FANOUT) {
        const int end = start + FANOUT < nodes ? start + FANOUT : nodes;
        int below = 0;
        for (int i = start; i < end; ++i)
          below += leaves ? 1 : pdf_dict_get_int(ctx, pdf_array_get(ctx, level, i), PDF_NAME(Count));
        pdf_obj* kids = nullptr;
        branch = new_branch(ctx, doc, end - start, below, &kids);
        for (int i = start; i < end; ++i) pdf_array_push(ctx, kids, pdf_array_get(ctx, level, i));
        pdf_obj* made = branch;
        branch = nullptr;
        pdf_array_push_drop(ctx, next, made);  // drops it on failure too
      }
      pdf_drop_obj(ctx, level);
      level = next;
      next = nullptr;
      leaves = false;
    }
    pdf_obj* kids = nullptr;
    branch = new_branch(ctx, doc, pdf_array_len(ctx, level), count, &kids);
    for (int i = 0; i < pdf_array_len(ctx, level); ++i) pdf_array_push(ctx, kids, pdf_array_get(ctx, level, i));
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_dict_put(ctx, catalog, PDF_NAME(Pages), branch);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, branch);
    pdf_drop_obj(ctx, next);
    pdf_drop_obj(ctx, level);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace sorvane::platform::pdf
