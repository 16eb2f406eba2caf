#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::xlsx {

Json OpenpyxlLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::XLSX));
  const platform::ooxml::XlsxWorkbook workbook(source);
  const bool step_by_step = common::any_step_replaced<OpenpyxlLoader>(*this);
  std::vector<model::Element> elements;
  elements.reserve(workbook.sheets().size());
  for (size_t index = 0; index < workbook.sheets().size(); ++index) {
    const std::string& name = workbook.sheets()[index].name;
    model::Element element = [&] {
      try {
        if (!step_by_step) return table_element_of_grid(workbook.read_sheet(index), name, base);
        std::vector<MergedArea> merged_areas;
        platform::ooxml::Grid texts = workbook.read_sheet(index, &merged_areas);
        const Worksheet sheet(name, std::move(texts), std::move(merged_areas));
        return common::call_step<&OpenpyxlLoader::extract_table_element>(*this, sheet, base);
      } catch (const platform::dataframe::TableTooLargeError& error) {
        throw error.for_source(source);
      }
    }();
    element.metadata.set("page_number", static_cast<std::int64_t>(index + 1));
    elements.push_back(std::move(element));
  }
  return model::Element::to_list_dict(std::move(elements));
}

model::Element OpenpyxlLoader::extract_table_element(const Worksheet& sheet,
                                                     const model::ElementMetadata& element_metadata) const {
  platform::ooxml::Grid grid(sheet.row_count());
  for (size_t r = 0; r < grid.size(); ++r) {
    base::poll_stop();
    auto& row = grid[r];
    row.reserve(sheet.column_count());
    for (size_t c = 0; c < sheet.column_count(); ++c) {
      const SheetCell cell = sheet.cell(CellPosition{static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c + 1)});
      row.push_back(cell_text(common::call_step<&OpenpyxlLoader::get_cell_value>(*this, cell)));
    }
  }
  return table_element_of_grid(std::move(grid), sheet.title(), element_metadata);
}

Json OpenpyxlLoader::get_cell_value(const SheetCell& cell) const {
  if (!cell.covered()) return cell.value();
  const std::optional<std::string> top_left =
      common::call_step<&OpenpyxlLoader::get_parent_of_merged_cell>(*this, cell);
  // A covered cell outside every merged area (an inconsistent sheet) reads as empty.
  if (!top_left) return nullptr;
  const std::optional<SheetCell> parent = cell.parent().cell(*top_left);
  if (!parent)
    throw ValueError("_get_parent_of_merged_cell gave '" + *top_left + "' for the cell " + cell.coordinate() +
                     ", which is no cell coordinate");
  // The stored text, as the fused load reads a merged area's value: in a sheet whose areas
  // overlap, an area's top-left cell may itself be covered by an earlier one.
  return parent->stored_value();
}

std::optional<std::string> OpenpyxlLoader::get_parent_of_merged_cell(const SheetCell& cell) const {
  for (const MergedArea& area : cell.parent().merged_areas())
    if (area.contains(cell.position())) return cell.parent().cell(area.first).coordinate();
  return std::nullopt;
}

std::string OpenpyxlLoader::cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return host_str(value);
}

model::Element OpenpyxlLoader::table_element_of_grid(platform::ooxml::Grid&& grid, const std::string& sheet_name,
                                                     const model::ElementMetadata& base_metadata) {
  std::string text = platform::dataframe::to_markdown(grid);
  Json raw_table = Json::array();
  raw_table.get_ref<Json::array_t&>().reserve(grid.size());
  for (auto& row : grid) {
    base::poll_stop();
    Json cells = Json::array();
    auto& items = cells.get_ref<Json::array_t&>();
    items.reserve(row.size());
    for (auto& cell : row) items.emplace_back(std::move(cell));
    raw_table.push_back(std::move(cells));
    std::vector<std::string>().swap(row);  // release each row once its texts have moved
  }
  model::ElementMetadata metadata(base_metadata.source(), base_metadata.source_type(), base_metadata.loaded_datetime());
  metadata.set("sheet_name", sheet_name);
  metadata.set("raw_table", std::move(raw_table));
  return model::Element(std::move(text), std::string(model::TABLE), std::move(metadata));
}

}  // namespace sorvane::loader::xlsx
