#pragma once
// The paging figures of a file's chunks: pages count from 0.

#include <cstdint>

namespace sorvane::indexer::vector {

struct PageFigures {
  std::int64_t total_pages = 0;  // total_chunks / size, rounded up
  bool has_next = false;         // page < total_pages - 1
  bool has_previous = false;     // page > 0
};

// `size` must be greater than 0.
PageFigures page_figures(std::int64_t page, std::int64_t size, std::int64_t total_chunks);

}  // namespace sorvane::indexer::vector
