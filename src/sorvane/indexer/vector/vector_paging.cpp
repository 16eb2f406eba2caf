/*
 * Works out paging figures from a chunk count by plain arithmetic.
 */
#include "sorvane/indexer/vector/vector_paging.hpp"

#include "base/errors.hpp"

namespace sorvane::indexer::vector {

PageFigures page_figures(std::int64_t page, std::int64_t size, std::int64_t total_chunks) {
  if (size <= 0) throw ValueError("size must be greater than 0");
  PageFigures figures;
  // Rounds up without overflow: 41 chunks at size 20 give 2 + 1 = 3 pages.
  figures.total_pages = total_chunks <= 0 ? 0 : total_chunks / size + (total_chunks % size != 0);
  figures.has_next = page < figures.total_pages - 1;
  figures.has_previous = page > 0;
  return figures;
}

}  // namespace sorvane::indexer::vector
