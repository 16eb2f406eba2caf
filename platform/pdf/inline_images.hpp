#pragma once
// Inline images (BI <dictionary> ID <data> EI, written in a content stream itself) whose pixels
// cannot be held. MuPDF decodes an inline image while it reads the content, before any device
// sees it, and a refused allocation there ends the whole reading of the page; such an image is
// therefore taken out of the page's content before the page is read again.

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace sorvane::platform::pdf {

struct RemovedInlineImage {
  int number = 0;  // its place among the page's inline images, in content order, from 1
  int64_t width = 0;
  int64_t height = 0;
};

// Removes from the content streams of `page` (the page dictionary) every inline image whose
// decoded pixels would take more than `max_bytes`, in memory only (the file is never
// written), and returns those removed. Empty when there is none, or when the content cannot be
// read or scanned (the page's reading then reports what it finds). Form XObjects are not
// searched.
std::vector<RemovedInlineImage> remove_oversized_inline_images(fz_context* ctx, pdf_document* doc, pdf_obj* page,
                                                               size_t max_bytes);

}  // namespace sorvane::platform::pdf
