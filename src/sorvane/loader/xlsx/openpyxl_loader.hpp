#pragma once
// XLSX workbooks: one table element per sheet, in workbook order, holding the sheet's cells as
// a grid of texts (`raw_table`) and a markdown rendering of that grid as its text.

#include <optional>
#include <string>
#include <vector>

#include "platform/dataframe/cell_table.hpp"
#include "platform/ooxml/xlsx_workbook.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/xlsx/worksheet.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::xlsx {

class OpenpyxlLoader : public BaseLoader {
 public:
  // Refuses any extension but "XLSX" (any case) before opening the file. Only the option
  // `original_source` is read; `loaded_elements` is ignored. Every element of one call shares
  // one load time stamp. When a host's subclass replaces a step, each sheet is handed to the
  // steps as a Worksheet; otherwise the reader's grid becomes the element directly.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "OpenpyxlLoader"; }

  // The elements of a load in parts, for a caller that makes its own form of the cells: each
  // sheet's metadata with "raw_table" null in its place, the markdown text, and the grid as a
  // table without labels, whose rows are the raw_table. Reads and checks as load() does, with the
  // same options; nullopt when a host's subclass replaces a step, whose elements only load() makes.
  struct TableElement {
    model::ElementMetadata metadata;
    std::string text;
    platform::dataframe::CellTable table;
  };
  std::optional<std::vector<TableElement>> load_tables(const std::string& source, const Json& options) const;

  // Steps. The element of one sheet, from the text of each cell's value (get_cell_value), without
  // page_number.
  model::Element extract_table_element(const Worksheet& sheet, const model::ElementMetadata& element_metadata) const;
  // A cell's value; for a covered cell of a merged area, the stored value of the cell whose
  // coordinate get_parent_of_merged_cell gives (null when it gives none). ValueError for a
  // coordinate that names no cell.
  Json get_cell_value(const SheetCell& cell) const;
  // The coordinate of the top-left cell of the first of the sheet's merged areas holding the
  // cell, or nullopt.
  std::optional<std::string> get_parent_of_merged_cell(const SheetCell& cell) const;

  // The element of one sheet from its grid of texts: the grid as `raw_table` after the base
  // fields and `sheet_name`, its markdown as text. The grid's texts are moved into the element.
  static model::Element table_element_of_grid(platform::ooxml::Grid&& grid, const std::string& sheet_name,
                                              const model::ElementMetadata& base_metadata);

  // A cell value's text in the table: "" for null, else the host's str() of it.
  static std::string cell_text(const Json& value);
};

}  // namespace sorvane::loader::xlsx

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::xlsx::OpenpyxlLoader> = step_table(
    step<&loader::xlsx::OpenpyxlLoader::extract_table_element>("_extract_table_element",
                                                                {"sheet", "element_metadata"}),
    step<&loader::xlsx::OpenpyxlLoader::get_cell_value>("_get_cell_value", {"cell"}),
    step<&loader::xlsx::OpenpyxlLoader::get_parent_of_merged_cell>("_get_parent_of_merged_cell", {"cell"}));

}  // namespace sorvane::common
