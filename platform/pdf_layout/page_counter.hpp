#pragma once
// The number of pages of a PDF read through a SeekableReader, on MuPDF. MuPDF pulls the bytes
// it needs by position (the cross-reference table, the catalog, the page tree), so a large
// file is neither read whole nor held in memory; a damaged file is repaired as MuPDF repairs it,
// which reads it front to back once.

#include <cstddef>

#include "platform/stream/seekable_reader.hpp"

namespace sorvane::platform::pdf_layout {

struct PageCountLimits {
  size_t max_memory = size_t{1} << 30;  // bytes MuPDF may hold at once
};

// The document's page count. ValueError when MuPDF cannot open the data as a PDF or cannot
// read its page tree (the text names MuPDF's reason); an error the reader raises propagates
// unchanged. The reader is left wherever MuPDF's last read left it.
int count_pdf_pages(stream::SeekableReader& reader, const PageCountLimits& limits = {});

}  // namespace sorvane::platform::pdf_layout
