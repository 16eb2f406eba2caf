#pragma once
// XLSX workbooks: one table element per sheet, in workbook order, holding the sheet's cells as
// a grid of texts (`raw_table`) and a markdown rendering of that grid as its text.

#include <string>

#include "platform/ooxml/xlsx_workbook.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::xlsx {

class OpenpyxlLoader : public BaseLoader {
 public:
  // Refuses any extension but "XLSX" (any case) before opening the file. Only the option
  // `original_source` is read; `loaded_elements` is ignored. Every element of one call shares
  // one load time stamp.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "OpenpyxlLoader"; }

  // The element of one sheet: the grid as `raw_table` after the base fields and `sheet_name`,
  // its markdown as text. The grid's texts are moved into the element.
  static model::Element extract_table_element(platform::ooxml::Grid&& grid, const std::string& sheet_name,
                                              const model::ElementMetadata& base_metadata);
};

}  // namespace sorvane::loader::xlsx
