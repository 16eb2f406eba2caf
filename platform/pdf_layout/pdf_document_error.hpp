#pragma once

#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::pdf_layout {

// The one error of the PDF layer for a file that exists but cannot be read as a PDF document:
// not a PDF, damaged beyond repair, cut short, locked by a password, or too large or complex
// to analyse. In Python it is sorvane.platform.pdf_layout.PDFDocumentError, a RuntimeError,
// with the attributes `path`, `reason` and `message`.
class PDFDocumentError : public LibraryError {
 public:
  PDFDocumentError(const std::string& path, const std::string& reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace sorvane::platform::pdf_layout
