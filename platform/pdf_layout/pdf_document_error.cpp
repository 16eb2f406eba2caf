/*
 * Composes the message from the quoted path and the reason, and hands both raw values to the base
 * class beside it.
 */
#include "platform/pdf_layout/pdf_document_error.hpp"

#include "base/python_text.hpp"

namespace sorvane::platform::pdf_layout {

PDFDocumentError::PDFDocumentError(const std::string& path, const std::string& reason)
    : LibraryError("Cannot read the PDF file " + base::quoted_literal(path) + ": " + reason,
                   "sorvane.platform.pdf_layout", "PDFDocumentError", {path, reason}),
      reason_(reason) {}

}  // namespace sorvane::platform::pdf_layout
