#pragma once
// The grid layout both HTML table builders share: rows of cells with row and column spans laid
// out as a rectangle of cell texts in which a spanning cell repeats its text in every position
// it covers, later cells moving right past positions still covered from above.
//
// Spans are read as HTML reads them (leading digits after white space and an optional "+",
// otherwise 1, with a logged warning), clamped to 1000 columns and 65534 rows. A row span of 0
// reaches the last row; a column span of 0 reaches the right edge on a row's last cell and
// counts 1 elsewhere. The width is the page's own column count, widened until every cell's
// first column lies inside the grid. Positions no cell covers hold "".
//
// Spans let a few bytes of page ask for a huge grid, so the layout measures the grid before it
// allocates anything and raises TableSizeError past either limit:
// - cells (grid positions): 16 per cell the table really has, at least 262,144 and at most
//   4,194,304;
// - bytes (the text of all positions together): 16 times the text of the table's own cells,
//   at least 8 MiB.
// The work done is linear in the cells of the page and of the grid.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::loader::html::utils {

using Grid = std::vector<std::vector<std::string>>;

struct SpanCell {
  const std::string* text;
  std::optional<std::string> rowspan;
  std::optional<std::string> colspan;
};

class SpanGrid {
 public:
  static constexpr size_t CELLS_PER_CELL = 16;
  static constexpr size_t MIN_CELL_LIMIT = size_t{1} << 18;
  static constexpr size_t MAX_CELL_LIMIT = size_t{1} << 22;
  static constexpr size_t BYTES_PER_BYTE = 16;
  static constexpr size_t MIN_BYTE_LIMIT = size_t{8} << 20;
  static constexpr long MAX_COLSPAN = 1000;
  static constexpr long MAX_ROWSPAN = 65534;

  // `logger_name` names the logger that reports span values that are not numbers. Raises
  // TableSizeError when the grid would pass a limit.
  static Grid layout(const std::vector<std::vector<SpanCell>>& rows, const std::string& logger_name,
                     size_t* width = nullptr);

  // The limits of a table with `cell_count` cells holding `text_bytes` bytes of text.
  static size_t cell_limit(size_t cell_count);
  static size_t byte_limit(size_t text_bytes);

  // A span value as HTML reads it; `fallback` tells when the value was not a number.
  static long parse_span(const std::string& value, bool& fallback);
};

}  // namespace sorvane::loader::html::utils
