#pragma once
// One PDF file opened through MuPDF: a context of its own, with a memory budget, and the
// document. Both PDF layers (text layout and page reading) open their files through it, so a
// file is accepted or refused by the same rules everywhere.
//
// The context belongs to the session alone and is never shared between threads; MuPDF's own
// warnings and error messages are silenced (failures reach the caller as exceptions).

#include <cstddef>
#include <string>

struct fz_context;
struct pdf_document;
struct pdf_obj;

namespace sorvane::platform::pdf {

struct MemoryBudget;

// A MuPDF failure caught inside an fz_try block, copied out before the frame unwinds.
struct MupdfFailure {
  int code = 0;
  char message[512] = {0};
};

// Copies the error just caught on `ctx` (call inside fz_catch).
void record_failure(fz_context* ctx, MupdfFailure& failure);
// Whether the failure was an allocation refused by the memory budget (or the system).
bool is_memory_failure(const MupdfFailure& failure);
// The failure in words: "it needs more memory than allowed" for a memory failure, else
// MuPDF's message.
std::string failure_reason(const MupdfFailure& failure);

class MupdfSession {
 public:
  // Opens `path`. Raises OSError when the file cannot be opened (missing, a directory, not
  // readable) and PDFDocumentError when it is no readable PDF: not a PDF or damaged beyond
  // repair; repaired but without its end-of-file marker in its last 1024 bytes (cut short);
  // encrypted with a user password (the empty password is tried); a page tree that cannot be
  // read or holds itself (see page_tree.hpp); no page tree and no page object. A file whose
  // catalog does not lead to its pages is read from the page objects found in it, with a
  // warning on the logger "sorvane.platform.pdf". MuPDF may hold at most `max_memory` bytes
  // at once.
  MupdfSession(const std::string& path, size_t max_memory);
  ~MupdfSession();
  MupdfSession(const MupdfSession&) = delete;
  MupdfSession& operator=(const MupdfSession&) = delete;

  fz_context* ctx() const { return ctx_; }
  // What MuPDF's allocations are counted against.
  MemoryBudget& budget() const { return *budget_; }
  pdf_document* doc() const { return doc_; }
  const std::string& path() const { return path_; }
  // The pages the page tree holds, found by walking it (its /Count entries are not trusted), or
  // those found among the objects when the tree is lost (see find_pages in page_tree.hpp);
  // MuPDF's page n is page n of that list.
  int page_count() const { return pages_; }
  // The object of page `index` (0 <= index < page_count()), borrowed from the session.
  pdf_obj* page_object(int index) const { return page_objects_[index]; }

  // PDFDocumentError for this file.
  [[noreturn]] void fail(const std::string& reason) const;
  // The message for a failure of MuPDF while doing `what` ("page 3 cannot be read"): memory
  // failures say so, others carry MuPDF's message.
  [[noreturn]] void fail(const std::string& what, const MupdfFailure& failure) const;
  // A file cut short is repaired by MuPDF on the fly, possibly only once a damaged object is
  // reached; the check refuses it then, so that no reader silently works on part of a file.
  void check_intact() const;
  // std::bad_alloc once the system has refused MuPDF memory within its limit: an image or a
  // page that failed then was not damaged, and leaving it out would lose it silently. Called
  // by fail() and check_intact(), and wherever a reading may have left parts out since.
  void check_memory() const;

 private:
  void release();

  std::string path_;
  MemoryBudget* budget_ = nullptr;
  fz_context* ctx_ = nullptr;
  pdf_document* doc_ = nullptr;
  bool tail_has_eof_ = false;
  int pages_ = 0;
  pdf_obj** page_objects_ = nullptr;  // one reference each
};

}  // namespace sorvane::platform::pdf
