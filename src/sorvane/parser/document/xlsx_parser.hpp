#pragma once
// Final form of the sheet tables of a loaded XLSX element list: empty outer rows and columns
// cut, the markdown text made again, and the sheet name as caption unless it is a default one.

#include <string_view>

#include "base/json.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Default sheet names: "Sheet" followed by decimal digits and nothing else.
inline constexpr std::string_view DEFAULT_SHEET_NAME_PATTERN = "^Sheet\\d+$";

class XLSXParser : public BaseParser {
 public:
  // Each element is one sheet's table (`raw_table`, optional `sheet_name`); sheets whose table
  // is empty after the cut are left out. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // Cuts the empty rows off both ends of the table, then the empty cells off both ends of
  // every row while the cells at that end are empty in every row. A cell is empty when it is
  // exactly the empty text. A row that runs out of cells while a column is tested is an
  // IndexError. `raw_table` must be a list of lists (TypeError otherwise).
  static void remove_empty_outer_cells(Json& raw_table);

  static bool is_default_sheet_name(std::string_view name);
};

}  // namespace sorvane::parser::document
