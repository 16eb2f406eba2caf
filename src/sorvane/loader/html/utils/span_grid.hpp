#pragma once
// The grid layout both HTML table builders share: rows of cells with row and column spans laid
// out as a rectangle of cell texts in which a spanning cell repeats its text in every position
// it covers, later cells moving right past positions still covered from above.
//
// Spans are read as HTML reads them (leading digits after white space and an optional "+",
// otherwise 1, with a logged warning), clamped to 1000 columns and 65534 rows. A row span of 0
// reaches the last row; a column span of 0 reaches the right edge on a row's last cell and
// counts 1 elsewhere. The width is the page's own column count, widened until every cell's
// first column lies inside the grid. Positions no cell covers hold "". A table whose spans
// would need more than MAX_GRID_POSITIONS positions, or more than MAX_VISITS writes, is laid
// out with every span counted as 1.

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
  static constexpr size_t MAX_GRID_POSITIONS = size_t{1} << 22;
  static constexpr size_t MAX_VISITS = size_t{1} << 25;
  static constexpr long MAX_COLSPAN = 1000;
  static constexpr long MAX_ROWSPAN = 65534;

  // `logger_name` names the logger that reports span fallbacks. Returns nothing (an empty grid
  // of the right height cannot be formed) only when even spans of 1 exceed the limits.
  static std::optional<Grid> layout(const std::vector<std::vector<SpanCell>>& rows, const std::string& logger_name,
                                    size_t* width = nullptr);

  // A span value as HTML reads it; `fallback` tells when the value was not a number.
  static long parse_span(const std::string& value, bool& fallback);
};

}  // namespace sorvane::loader::html::utils
