/*
 * Turns each sheet of an XLSX workbook into one table element, with the sheet as Markdown text and
 * its rows as JSON in the metadata. There are two routes to that result. When no step is replaced,
 * load_tables reads whole sheets into compact cell tables, and load then converts these to
 * elements. Otherwise load wraps each sheet in a Worksheet and calls the steps through call_step,
 * cell by cell, so that replacements take effect. Both routes number the sheets from 1 and add the
 * source path to a too-large error.
 */
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "platform/dataframe/table_too_large_error.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::xlsx {

namespace {

// The cells of a table's rows as JSON lists of texts.
Json raw_table(const platform::dataframe::CellTable& table) {
  Json rows = Json::array();
  // Works on the underlying array directly, so that its full size can be reserved before the rows
  // are added.
  auto& list = rows.get_ref<Json::array_t&>();
  list.reserve(table.rows());
  for (size_t r = 0; r < table.rows(); ++r) {
    base::poll_stop();
    Json row = Json::array();
    auto& cells = row.get_ref<Json::array_t&>();
    cells.reserve(table.columns());
    for (size_t c = 0; c < table.columns(); ++c) cells.emplace_back(std::string(table.cell(r, c)));
    list.push_back(std::move(row));
  }
  return rows;
}

// The grid's texts in one buffer, rows as wide as the widest (shorter ones padded with ""). Each
// row of the grid is let go as soon as it is copied, while its texts are still in the cache:
// freed all at once after a large sheet, they would each be reached again from memory.
platform::dataframe::CellTable table_of(platform::ooxml::Grid&& grid) {
  // A first pass measures the widest row and the total text length, so that neither buffer has to
  // grow during the copy.
  size_t columns = 0;
  size_t bytes = 0;
  for (const auto& row : grid) {
    columns = std::max(columns, row.size());
    for (const auto& cell : row) bytes += cell.size();
  }
  std::string text;
  text.reserve(bytes);
  // Holds the end offset of each cell in the shared text, row by row. The rows {"ab"} and {"c",
  // "def"} give two columns, the text "abcdef" and the ends 2, 2, 3, 6; the repeated 2 is the
  // padded empty cell.
  std::vector<size_t> ends;
  ends.reserve(columns * grid.size());
  for (auto& row : grid) {
    base::poll_stop();
    for (size_t c = 0; c < columns; ++c) {
      if (c < row.size()) text += row[c];
      ends.push_back(text.size());
    }
    // Swapping with a temporary frees the row's storage, which clear() would keep. The row itself
    // stays in the grid as an empty vector, so grid.size() still gives the row count below.
    std::vector<std::string>().swap(row);
  }
  // The row count is passed along because it cannot be derived from the ends when the sheet has
  // rows but no columns.
  return platform::dataframe::CellTable({}, columns, std::move(text), std::move(ends), grid.size());
}

}  // namespace

// Gives one entry per sheet in workbook order, or nullopt when a step is replaced and the caller
// has to take the route through the steps. Nullopt is not a failure: errors are thrown.
std::optional<std::vector<OpenpyxlLoader::TableElement>> OpenpyxlLoader::load_tables(const std::string& source,
                                                                                     const Json& options) const {
  // Tested before the file is touched, since this route calls none of the steps and would silently
  // bypass a replacement.
  if (common::any_step_replaced<OpenpyxlLoader>(*this)) return std::nullopt;
  validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::XLSX));
  const platform::ooxml::XlsxWorkbook workbook(source);
  std::vector<TableElement> elements;
  elements.reserve(workbook.sheets().size());
  for (size_t index = 0; index < workbook.sheets().size(); ++index) {
    platform::dataframe::CellTable table = table_of(workbook.read_sheet(index));
    std::string text;
    try {
      text = platform::dataframe::to_markdown(table);
    } catch (const platform::dataframe::TableTooLargeError& error) {
      // The Markdown conversion knows only the table, so the path is added here, where it is
      // known.
      throw error.for_source(source);
    }
    model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
    metadata.set("sheet_name", workbook.sheets()[index].name);
    // Left null because the rows are still held in the compact table; load fills the entry in when
    // it builds the elements.
    metadata.set("raw_table", nullptr);
    metadata.set("page_number", static_cast<std::int64_t>(index + 1));
    elements.push_back(TableElement{std::move(metadata), std::move(text), std::move(table)});
  }
  return elements;
}

Json OpenpyxlLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  if (std::optional<std::vector<TableElement>> tables = load_tables(source, options)) {
    std::vector<model::Element> elements;
    elements.reserve(tables->size());
    for (TableElement& table : *tables) {
      table.metadata.set("raw_table", raw_table(table.table));
      // Releases the compact table once its JSON rows exist, so that both forms are held for only
      // one sheet at a time.
      table.table = {};
      elements.emplace_back(std::move(table.text), std::string(model::TABLE), std::move(table.metadata));
    }
    return model::Element::to_list_dict(std::move(elements));
  }
  // A host's subclass replaces a step: each sheet goes through the steps as a Worksheet.
  validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::XLSX));
  const platform::ooxml::XlsxWorkbook workbook(source);
  std::vector<model::Element> elements;
  elements.reserve(workbook.sheets().size());
  for (size_t index = 0; index < workbook.sheets().size(); ++index) {
    // The lambda, called on the spot, lets the element be initialised from inside the try block,
    // while the rest of the loop body stays outside the handler.
    model::Element element = [&] {
      try {
        std::vector<MergedArea> merged_areas;
        platform::ooxml::Grid texts = workbook.read_sheet(index, &merged_areas);
        const Worksheet sheet(workbook.sheets()[index].name, std::move(texts), std::move(merged_areas));
        return common::call_step<&OpenpyxlLoader::extract_table_element>(*this, sheet, base);
      } catch (const platform::dataframe::TableTooLargeError& error) {
        throw error.for_source(source);
      }
    }();
    // Set here and not in the step, which is not given the sheet's index; an element from a
    // replaced step is numbered as well.
    element.metadata.set("page_number", static_cast<std::int64_t>(index + 1));
    elements.push_back(std::move(element));
  }
  return model::Element::to_list_dict(std::move(elements));
}

// Builds a full rectangle of texts, asking get_cell_value for every position, so a merged area
// repeats its value in each cell it covers.
model::Element OpenpyxlLoader::extract_table_element(const Worksheet& sheet,
                                                     const model::ElementMetadata& element_metadata) const {
  platform::ooxml::Grid grid(sheet.row_count());
  for (size_t r = 0; r < grid.size(); ++r) {
    base::poll_stop();
    auto& row = grid[r];
    row.reserve(sheet.column_count());
    for (size_t c = 0; c < sheet.column_count(); ++c) {
      // Cell positions count from 1 while the grid counts from 0: r = 0, c = 0 asks for row 1,
      // column 1, the cell A1.
      const SheetCell cell = sheet.cell(CellPosition{static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(c + 1)});
      row.push_back(cell_text(common::call_step<&OpenpyxlLoader::get_cell_value>(*this, cell)));
    }
  }
  return table_element_of_grid(std::move(grid), sheet.title(), element_metadata);
}

// An uncovered cell gives its own value; a covered one takes that of its area's top-left cell.
// With A1:B2 merged, B2 is covered, the parent step answers "A1", and the text stored there is
// returned.
Json OpenpyxlLoader::get_cell_value(const SheetCell& cell) const {
  if (!cell.covered()) return cell.value();
  const std::optional<std::string> top_left =
      common::call_step<&OpenpyxlLoader::get_parent_of_merged_cell>(*this, cell);
  // A covered cell outside every merged area (an inconsistent sheet) reads as empty.
  if (!top_left) return nullptr;
  // The coordinate arrives as text, possibly from a replaced step, so it may fail to name a cell
  // and has to be checked before use.
  const std::optional<SheetCell> parent = cell.parent().cell(*top_left);
  if (!parent)
    throw ValueError("_get_parent_of_merged_cell gave '" + *top_left + "' for the cell " + cell.coordinate() +
                     ", which is no cell coordinate");
  // The stored text, as the fused load reads a merged area's value: in a sheet whose areas
  // overlap, an area's top-left cell may itself be covered by an earlier one.
  return parent->stored_value();
}

std::optional<std::string> OpenpyxlLoader::get_parent_of_merged_cell(const SheetCell& cell) const {
  // The first area that contains the cell wins, so the order of the list decides when areas
  // overlap.
  for (const MergedArea& area : cell.parent().merged_areas())
    if (area.contains(cell.position())) return cell.parent().cell(area.first).coordinate();
  return std::nullopt;
}

// Strings are taken as they are, without JSON quotes, and null becomes an empty text. Other types
// can come from a replaced get_cell_value and go through host_str.
std::string OpenpyxlLoader::cell_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return host_str(value);
}

// Consumes the grid: its texts end up in the JSON rows. The page number is left to the caller.
model::Element OpenpyxlLoader::table_element_of_grid(platform::ooxml::Grid&& grid, const std::string& sheet_name,
                                                     const model::ElementMetadata& base_metadata) {
  // Has to run before the loop below, which moves the texts out of the grid.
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
