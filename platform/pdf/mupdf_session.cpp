#include "platform/pdf/mupdf_session.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/logging/logger_manager.hpp"
#include "platform/pdf/memory_budget.hpp"
#include "platform/pdf/page_tree.hpp"
#include "platform/pdf/stop_watch.hpp"
#include "platform/pdf_layout/pdf_document_error.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::pdf {

namespace {

void ignore_message(void*, const char*) {}

// ---------------------------------------------------------------------------------------------
// MuPDF calls that may raise, each behind its own try block; no C++ object with a destructor
// lives in these frames, so MuPDF's non-local exits are safe.

pdf_document* open_document(fz_context* ctx, const char* path, MupdfFailure& failure) {
  pdf_document* doc = nullptr;
  fz_var(doc);
  fz_try(ctx) doc = pdf_open_document(ctx, path);
  fz_catch(ctx) {
    record_failure(ctx, failure);
    doc = nullptr;
  }
  return doc;
}

// Whether MuPDF accepts the tree's own /Count (it refuses a negative one).
bool count_accepted(fz_context* ctx, pdf_document* doc, MupdfFailure& failure) {
  int accepted = 1;
  fz_var(accepted);
  fz_try(ctx) pdf_count_pages(ctx, doc);
  fz_catch(ctx) {
    record_failure(ctx, failure);
    accepted = 0;
  }
  return accepted != 0;
}

// The document's pages (see find_pages in page_tree.hpp), with the tree replaced by one that
// MuPDF reads them from by number. -1 on failure, a stop request through `cookie` among them.
int read_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj*** pages, const fz_cookie* cookie,
                   const MemoryBudget* budget, int* from_objects, MupdfFailure& failure) {
  int count = -1;
  fz_var(count);
  fz_try(ctx) {
    count = find_pages(ctx, doc, pages, cookie, budget, from_objects);
    install_page_tree(ctx, doc, *pages, count);
  }
  fz_catch(ctx) {
    record_failure(ctx, failure);
    if (count > 0) drop_pages(ctx, *pages, count);  // the walk went through, the new tree did not
    *pages = nullptr;
    count = -1;
  }
  return count;
}

// Whether the document is locked: the empty password is tried first.
bool locked(fz_context* ctx, pdf_document* doc, MupdfFailure& failure) {
  int result = 0;
  fz_var(result);
  fz_try(ctx) result = pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "");
  fz_catch(ctx) {
    record_failure(ctx, failure);
    result = 1;
  }
  return result != 0;
}

bool was_repaired(fz_context* ctx, pdf_document* doc) {
  int repaired = 0;
  fz_var(repaired);
  fz_try(ctx) repaired = pdf_was_repaired(ctx, doc);
  fz_catch(ctx) repaired = 1;
  return repaired != 0;
}

bool has_page_tree(fz_context* ctx, pdf_document* doc) {
  int found = 0;
  fz_var(found);
  fz_try(ctx) {
    pdf_obj* root = pdf_dict_gets(ctx, pdf_trailer(ctx, doc), "Root");
    found = pdf_is_dict(ctx, root) && pdf_is_dict(ctx, pdf_dict_gets(ctx, root, "Pages"));
  }
  fz_catch(ctx) found = 0;
  return found != 0;
}

bool file_tail_has_eof(std::FILE* file) {
  char tail[1024];
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0) return false;
  const long start = std::max(0L, size - static_cast<long>(sizeof tail));
  if (std::fseek(file, start, SEEK_SET) != 0) return false;
  const size_t read = std::fread(tail, 1, sizeof tail, file);
  return std::string_view(tail, read).find("%%EOF") != std::string_view::npos;
}

}  // namespace

void record_failure(fz_context* ctx, MupdfFailure& failure) {
  failure.code = fz_caught(ctx);
  std::snprintf(failure.message, sizeof failure.message, "%s", fz_caught_message(ctx));
}

bool is_memory_failure(const MupdfFailure& failure) { return failure.code == FZ_ERROR_MEMORY; }

std::string failure_reason(const MupdfFailure& failure) {
  return is_memory_failure(failure) ? "it needs more memory than allowed" : failure.message;
}

MupdfSession::MupdfSession(const std::string& path, size_t max_memory) : path_(path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) throw OSError(errno, path);
  if (S_ISDIR(info.st_mode)) throw OSError(EISDIR, path);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw OSError(errno, path);
  tail_has_eof_ = file_tail_has_eof(file);
  std::fclose(file);

  // MuPDF allocates through a counter, so one document never holds more than its limit.
  budget_ = new MemoryBudget(max_memory);
  ctx_ = fz_new_context(&budget_->alloc, &budget_->locks, FZ_STORE_DEFAULT);
  try {
    if (!ctx_) fail("the document needs more memory than allowed");
    fz_set_warning_callback(ctx_, ignore_message, nullptr);
    fz_set_error_callback(ctx_, ignore_message, nullptr);

    // Opening a file of many objects or pages takes long; a stop request met on the way is
    // raised before the step's failure, which it caused, is looked at.
    const StopWatch watch(*budget_);
    MupdfFailure failure;
    doc_ = open_document(ctx_, path.c_str(), failure);
    watch.raise_stop();
    if (!doc_) {
      if (is_memory_failure(failure)) fail("the document needs more memory than allowed");
      fail(std::string("not a PDF document or damaged beyond repair (") + failure.message + ")");
    }
    const bool is_locked = locked(ctx_, doc_, failure);
    watch.raise_stop();
    if (is_locked) fail("the document is encrypted and needs a password");
    const bool is_counted = count_accepted(ctx_, doc_, failure);
    watch.raise_stop();
    if (!is_counted) fail(std::string("the page tree cannot be read (") + failure.message + ")");
    const bool has_tree = has_page_tree(ctx_, doc_);
    watch.raise_stop();
    int from_objects = 0;
    pages_ = read_page_tree(ctx_, doc_, &page_objects_, watch.cookie(), budget_, &from_objects, failure);
    watch.raise_stop();
    if (pages_ < 0) {
      pages_ = 0;
      fail("the page tree cannot be read", failure);
    }
    if (!has_tree && pages_ == 0) fail("not a PDF document (it has no page tree)");
    check_intact();
    if (from_objects && pages_ > 0)
      logging::LoggerManager().get_logger("sorvane.platform.pdf").warning(
          "The PDF file '%s' has no usable page tree (its catalog does not lead to its pages): its %d "
          "pages are read from the page objects found in the file, in the order of their object numbers",
          path_, pages_);
  } catch (...) {
    release();
    throw;
  }
}

MupdfSession::~MupdfSession() { release(); }

void MupdfSession::release() {
  if (ctx_) {
    drop_pages(ctx_, page_objects_, pages_);
    pdf_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
  }
  page_objects_ = nullptr;
  pages_ = 0;
  doc_ = nullptr;
  ctx_ = nullptr;
  delete budget_;
  budget_ = nullptr;
}

void MupdfSession::fail(const std::string& reason) const {
  check_memory();  // what failed for want of memory is not a fault of the file
  throw pdf_layout::PDFDocumentError(path_, reason);
}

void MupdfSession::fail(const std::string& what, const MupdfFailure& failure) const {
  fail(what + " (" + failure_reason(failure) + ")");
}

void MupdfSession::check_memory() const {
  if (budget_ && budget_->refused_by_system) throw std::bad_alloc();
}

void MupdfSession::check_intact() const {
  check_memory();
  if (!tail_has_eof_ && was_repaired(ctx_, doc_))
    fail("the file is cut short (no end-of-file marker) and cannot be read whole");
}

}  // namespace sorvane::platform::pdf
