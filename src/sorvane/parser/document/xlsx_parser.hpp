#pragma once
// Final form of the sheet tables of a loaded XLSX element list: empty outer rows and columns
// cut, the markdown text made again, and the sheet name as caption unless it is a default one.

#include <string_view>

#include "base/json.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Default sheet names: "Sheet" followed by decimal digits and nothing else.
inline constexpr std::string_view DEFAULT_SHEET_NAME_PATTERN = "^Sheet\\d+$";

class XLSXParser : public BaseParser {
 public:
  // Each element is one sheet's table (`raw_table`, optional `sheet_name`); sheets whose table
  // is empty after the cut are left out. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // What trimming cuts off a table: the rows before `first_row` and from `end_row` on, then
  // `leading` cells at the start and `trailing` cells at the end of every remaining row (fewer
  // from a row that has fewer).
  struct OuterCut {
    size_t first_row = 0;
    size_t end_row = 0;
    size_t leading = 0;
    size_t trailing = 0;
  };

  // The cut of the empty rows at both ends of the table, then of the empty cells at both ends
  // of every row while the cells at that end are empty in every row. A cell is empty when it is
  // exactly the empty text; a row too short to reach a column has no cell there, which counts
  // as empty. `raw_table` must be a list of lists (TypeError otherwise).
  static OuterCut outer_cut(const Json& raw_table);

  // A sheet's table as the trimming step changes it: its rows, and the cut the step made of them,
  // by which a host trims its own list of rows in place.
  struct RawTable {
    Json rows;
    OuterCut cut;
  };

  // Trims the table in place by its outer cut. `parse` trims every sheet's table with it; a
  // host's subclass may replace the step (see the step table below).
  void remove_empty_outer_cells(RawTable& raw_table) const;

  static bool is_default_sheet_name(std::string_view name);
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::XLSXParser> = step_table(
    step<&parser::document::XLSXParser::remove_empty_outer_cells>("_remove_empty_outer_cells", {"raw_table"}));

}  // namespace sorvane::common
