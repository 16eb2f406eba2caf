#include "sorvane/loader/html/utils/span_grid.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace sorvane::loader::html::utils {

namespace {

struct Cell {
  const std::string* text;
  long rowspan;  // 0: to the last row
  long colspan;  // 0: to the right edge (a row's last cell only)
};
using Rows = std::vector<std::vector<Cell>>;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// What is wrong with a span value that counts as 1.
const char* fallback_reason(const std::string& value) {
  const size_t start = value.find_first_not_of(" \t\n\f\r");
  const bool negative = start != std::string::npos && value[start] == '-' && start + 1 < value.size() &&
                        std::isdigit(static_cast<unsigned char>(value[start + 1]));
  return negative ? "is negative" : "is not a number";
}

Rows read_cells(const std::vector<std::vector<SpanCell>>& input, const platform::logging::Logger& logger) {
  Rows rows;
  rows.reserve(input.size());
  for (const auto& row : input) {
    auto& cells = rows.emplace_back();
    cells.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      long rowspan = 1;
      long colspan = 1;
      bool fallback = false;
      if (row[i].rowspan) {
        rowspan = std::min(SpanGrid::parse_span(*row[i].rowspan, fallback), SpanGrid::MAX_ROWSPAN);
        if (fallback) logger.warning("Row span %s %s; counted as 1", *row[i].rowspan, fallback_reason(*row[i].rowspan));
      }
      if (row[i].colspan) {
        colspan = std::min(SpanGrid::parse_span(*row[i].colspan, fallback), SpanGrid::MAX_COLSPAN);
        if (fallback) logger.warning("Column span %s %s; counted as 1", *row[i].colspan, fallback_reason(*row[i].colspan));
      }
      if (colspan == 0 && i + 1 != row.size()) colspan = 1;
      cells.push_back({row[i].text, rowspan, colspan});
    }
  }
  return rows;
}

size_t saturating_product(size_t a, size_t b) {
  return b != 0 && a > std::numeric_limits<size_t>::max() / b ? std::numeric_limits<size_t>::max() : a * b;
}

// Refuses a grid of `row_count` rows and `width` columns past `limit` positions.
void check_cells(size_t row_count, size_t width, size_t limit) {
  if (row_count != 0 && width > limit / row_count)
    throw TableSizeError("cells", saturating_product(row_count, width), limit);
}

size_t resolved_rowspan(const Cell& cell, size_t row_count, size_t row) {
  return cell.rowspan == 0 ? row_count - row : static_cast<size_t>(cell.rowspan);
}

// The number of columns: as the page counts them (the spans of a row's cells but the last, one
// for the last cell, one for each cell still spanning from above), then widened until every
// cell's first column lies inside the grid. Raises as soon as the grid passes `limit`.
size_t measure_width(const Rows& rows, size_t limit) {
  const size_t row_count = rows.size();
  size_t width = 0;
  // Cells still spanning from above, counted with a difference array instead of a list that
  // every row would age.
  std::vector<long> starts_and_ends(row_count + 1, 0);
  long pending = 0;
  for (size_t r = 0; r < row_count; ++r) {
    pending += starts_and_ends[r];
    const auto& cells = rows[r];
    size_t candidate = static_cast<size_t>(pending);
    for (size_t i = 0; i < cells.size(); ++i)
      candidate += (i + 1 == cells.size() || cells[i].colspan == 0) ? 1 : static_cast<size_t>(cells[i].colspan);
    width = std::max(width, candidate);
    check_cells(row_count, width, limit);
    for (const auto& cell : cells) {
      const size_t span = resolved_rowspan(cell, row_count, r);
      if (span < 2) continue;
      ++starts_and_ends[r + 1];
      if (r + span < row_count) --starts_and_ends[r + span];
    }
  }
  // Per column: the first row no longer covered by a cell spanning from above.
  std::vector<size_t> covered_until;
  for (size_t r = 0; r < row_count; ++r) {
    size_t offset = 0;
    for (size_t i = 0; i < rows[r].size(); ++i) {
      const Cell& cell = rows[r][i];
      size_t col = i + offset;
      while (col < covered_until.size() && covered_until[col] > r) {
        ++offset;
        ++col;
      }
      width = std::max(width, col + 1);
      check_cells(row_count, width, limit);
      const size_t rowspan = resolved_rowspan(cell, row_count, r);
      const size_t colspan = cell.colspan == 0 ? 1 : static_cast<size_t>(cell.colspan);
      offset += colspan - 1;
      // Spans of one row end with the row; only longer ones block later rows.
      if (rowspan > 1) {
        if (covered_until.size() < col + colspan) covered_until.resize(col + colspan, 0);
        std::fill(covered_until.begin() + static_cast<std::ptrdiff_t>(col),
                  covered_until.begin() + static_cast<std::ptrdiff_t>(col + colspan), r + rowspan);
      }
    }
  }
  return width;
}

// Places the cells on a grid of `width` columns and fills `grid` (when given) row by row;
// returns the bytes of text the grid holds. A position shows the cell placed last among those
// covering it; a column counts as occupied for placement while the cell placed last on it
// still spans. Every cell is placed once and every position written once, so the work is
// linear in the cells and the grid.
size_t fill(const Rows& rows, size_t width, Grid* grid) {
  struct Cover {
    const std::string* text;
    size_t until;   // the first row the cell no longer covers
    uint32_t below; // the cover placed before it on the same column
  };
  const size_t row_count = rows.size();
  std::vector<size_t> occupied_until(width, 0);
  std::vector<uint32_t> top(width, kNone);
  std::vector<Cover> covers;
  size_t bytes = 0;
  for (size_t row = 0; row < row_count; ++row) {
    size_t span_offset = 0;
    for (size_t i = 0; i < rows[row].size(); ++i) {
      const Cell& cell = rows[row][i];
      size_t col = i + span_offset;
      while (col < width && occupied_until[col] > row) {
        ++span_offset;
        ++col;
      }
      const size_t rowspan = resolved_rowspan(cell, row_count, row);
      const size_t colspan =
          cell.colspan == 0 ? (col < width ? width - col : 0) : static_cast<size_t>(cell.colspan);
      if (colspan > 0) span_offset += colspan - 1;
      // A cell right of the last column is dropped.
      if (col >= width) continue;
      const size_t end = std::min(width, col + colspan);
      for (size_t c = col; c < end; ++c) {
        occupied_until[c] = row + rowspan;
        covers.push_back({cell.text, row + rowspan, top[c]});
        top[c] = static_cast<uint32_t>(covers.size() - 1);
      }
    }
    for (size_t c = 0; c < width; ++c) {
      while (top[c] != kNone && covers[top[c]].until <= row) top[c] = covers[top[c]].below;
      if (top[c] == kNone) continue;
      const std::string& text = *covers[top[c]].text;
      bytes += text.size();
      if (grid) (*grid)[row][c] = text;
    }
  }
  return bytes;
}

}  // namespace

size_t SpanGrid::cell_limit(size_t cell_count) {
  return std::clamp(saturating_product(cell_count, CELLS_PER_CELL), MIN_CELL_LIMIT, MAX_CELL_LIMIT);
}

size_t SpanGrid::byte_limit(size_t text_bytes) {
  return std::max(saturating_product(text_bytes, BYTES_PER_BYTE), MIN_BYTE_LIMIT);
}

long SpanGrid::parse_span(const std::string& value, bool& fallback) {
  fallback = false;
  size_t pos = 0;
  while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' || value[pos] == '\n' ||
                                value[pos] == '\f' || value[pos] == '\r'))
    ++pos;
  if (pos < value.size() && value[pos] == '+') ++pos;
  if (pos >= value.size() || !std::isdigit(static_cast<unsigned char>(value[pos]))) {
    fallback = true;
    return 1;
  }
  long number = 0;
  while (pos < value.size() && std::isdigit(static_cast<unsigned char>(value[pos]))) {
    number = std::min<long>(number * 10 + (value[pos] - '0'), 1'000'000'000L);
    ++pos;
  }
  return number;
}

Grid SpanGrid::layout(const std::vector<std::vector<SpanCell>>& input, const std::string& logger_name,
                      size_t* width_out) {
  const platform::logging::Logger logger = platform::logging::LoggerManager().get_logger(logger_name);
  const Rows rows = read_cells(input, logger);
  size_t cell_count = 0;
  size_t text_bytes = 0;
  for (const auto& row : rows) {
    cell_count += row.size();
    for (const auto& cell : row) text_bytes += cell.text->size();
  }
  const size_t width = measure_width(rows, cell_limit(cell_count));
  // Measured without a grid first, so that a refused table allocates nothing.
  const size_t bytes = fill(rows, width, nullptr);
  if (bytes > byte_limit(text_bytes)) throw TableSizeError("bytes", bytes, byte_limit(text_bytes));
  Grid grid(rows.size(), std::vector<std::string>(width));
  fill(rows, width, &grid);
  if (width_out) *width_out = width;
  return grid;
}

}  // namespace sorvane::loader::html::utils
