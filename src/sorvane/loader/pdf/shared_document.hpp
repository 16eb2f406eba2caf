#pragma once
// An open PDF document that more than one holder may use: the loader walking it and the page
// objects it hands to a host's replaced steps. Uses take turns on its MuPDF context; close()
// releases it, after which a use is refused.

#include <memory>
#include <mutex>
#include <string>

#include "base/errors.hpp"
#include "platform/pdf/document.hpp"

namespace sorvane::loader::pdf {

class SharedDocument {
 public:
  explicit SharedDocument(const std::string& path) : document_(std::make_unique<platform::pdf::Document>(path)) {}

  template <class F>
  auto use(F&& action) -> decltype(action(std::declval<platform::pdf::Document&>())) {
    std::lock_guard lock(mutex_);
    if (!document_) throw ValueError("document closed");
    return action(*document_);
  }

  void close() {
    std::lock_guard lock(mutex_);
    document_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<platform::pdf::Document> document_;
};

// A page of a shared document: its number and size. The MuPDF page is loaded again for each
// use, so that a page never outlives what it reads.
struct DocumentPage {
  std::shared_ptr<SharedDocument> document;
  int index = 0;
  platform::pdf::Rect rect;
};

}  // namespace sorvane::loader::pdf
