#pragma once
// Ruled tables of a page found from its lines, the "lines" strategy of the usual table finder:
//
// 1. Edges: every line (horizontal when its top equals its bottom, else vertical), the four
//    sides of every rectangle and every axis-parallel segment of every curve; edges shorter
//    than 1 are dropped.
// 2. Edges of one orientation whose positions lie within `snap_*_tolerance` of each other
//    (chained) move to their average; edges on one position that meet or lie within
//    `join_*_tolerance` of each other join; edges shorter than `edge_min_length` go.
// 3. Intersections: a vertical and a horizontal edge meet when each reaches the other within
//    `intersection_*_tolerance`; the meeting point is the vertical's x and the horizontal's top.
// 4. Cells: from each intersection (in x, then top order) the smallest rectangle whose four
//    corners are intersections joined by common edges.
// 5. Tables: cells that share corners, transitively; tables of a single cell are dropped;
//    tables ordered by their topmost, then leftmost cell.
//
// A table's grid has one row per distinct cell top and one column per distinct cell left; a
// position that no cell starts at (covered by a spanning cell) is empty. A cell's text is made
// of the characters whose centres lie in it (left and top edges included), cut into words and
// lines with `text_*_tolerance` (see extract_text): words joined by " ", lines by "\n".

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pdf_tables/page_objects.hpp"

namespace sorvane::platform::pdf_tables {

struct TableSettings {
  double snap_x_tolerance = 3;
  double snap_y_tolerance = 3;
  double join_x_tolerance = 3;
  double join_y_tolerance = 3;
  double edge_min_length = 3;
  double intersection_x_tolerance = 3;
  double intersection_y_tolerance = 3;
  double text_x_tolerance = 3;
  double text_y_tolerance = 3;
};

struct Table {
  BBox bbox{};
  std::vector<BBox> cells;  // ordered by left edge, then top edge, as the page reads
  // rows[r][c]: the index in `cells` of the cell starting at that grid position, or none.
  std::vector<std::vector<std::optional<size_t>>> rows;
};

using Grid = std::vector<std::vector<std::optional<std::string>>>;

// A page whose ruling would take far more work than any real table needs.
class TablesTooComplexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tables of the page, found on its objects (in the page's reading turn) and placed on the
// page as shown: a table's grid keeps the rows and columns it has as the page reads.
std::vector<Table> find_tables(const Page& page, const TableSettings& settings = {});
// The grid of one table placed as `find_tables` places it: a cell's text, or none for a
// position without a cell of its own.
Grid extract_table(const Page& page, const Table& table, const TableSettings& settings = {});
// The same on the objects' page itself, for a finder that goes on to read the objects.
std::vector<Table> find_tables_as_read(const Page& page, const TableSettings& settings = {});
Grid extract_table_as_read(const Page& page, const Table& table, const TableSettings& settings = {});
// One grid per table of `find_tables`, in its order.
std::vector<Grid> extract_tables(const Page& page, const TableSettings& settings = {});

// Text of characters cut into words (at white space, and at gaps beyond `x_tolerance` or beyond
// a tenth of the next character's larger side, whichever is smaller) and lines (tops within
// `y_tolerance`, chained): words joined by " ", lines by "\n". Two words that a gap alone parts
// join without a space where both sides are of a script written without spaces (Han, kana).
std::string extract_text(const std::vector<const PageObject*>& chars, double x_tolerance = 3, double y_tolerance = 3);

}  // namespace sorvane::platform::pdf_tables
