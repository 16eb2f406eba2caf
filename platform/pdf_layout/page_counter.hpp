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

// The document's page count: the pages its page tree really holds, counted by walking the
// tree, whatever its /Count entries claim. ValueError when MuPDF cannot open the data as a PDF
// or cannot read its page tree, and when the tree is damaged (a node reached twice, as in a
// tree that holds itself); the text names the reason. An error the reader raises propagates
// unchanged. The reader is left wherever MuPDF's last read left it.
int count_pdf_pages(stream::SeekableReader& reader, const PageCountLimits& limits = {});

}  // namespace sorvane::platform::pdf_layout
