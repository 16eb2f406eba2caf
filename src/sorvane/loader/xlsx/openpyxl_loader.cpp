#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

#include <utility>
#include <vector>

#include "platform/dataframe/pipe_table.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/interruption.hpp"

namespace sorvane::loader::xlsx {

Json OpenpyxlLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::XLSX));
  const platform::ooxml::XlsxWorkbook workbook(source);
  std::vector<model::Element> elements;
  elements.reserve(workbook.sheets().size());
  for (size_t index = 0; index < workbook.sheets().size(); ++index) {
    model::Element element = [&] {
      try {
        return extract_table_element(workbook.read_sheet(index), workbook.sheets()[index].name, base);
      } catch (const platform::dataframe::TableTooLargeError& error) {
        throw error.for_source(source);
      }
    }();
    element.metadata.set("page_number", static_cast<std::int64_t>(index + 1));
    elements.push_back(std::move(element));
  }
  return model::Element::to_list_dict(std::move(elements));
}

model::Element OpenpyxlLoader::extract_table_element(platform::ooxml::Grid&& grid, const std::string& sheet_name,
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
