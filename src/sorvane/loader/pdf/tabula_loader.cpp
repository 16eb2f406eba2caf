/*
 * Turns the tables found on each page, held as JSON objects, into table elements and merges them
 * with an earlier loader's elements. load_with checks the file extension and the earlier elements
 * before it opens the document, then passes each page's tables to extract_table_elements, which
 * calls dict_to_table for each grid. Both steps go through common::call_step, where a host's
 * replacement can take over. The merge starts once all pages are done and the document's scope has
 * ended.
 */
#include "sorvane/loader/pdf/tabula_loader.hpp"

#include "platform/pdf_tables/tabula_extractor.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/table_elements.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

namespace tables = platform::pdf_tables;

namespace {

// The result refers into `object`, so `object` must outlive it.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) throw TypeError("a table and its cells must be objects");
  const auto found = object.find(key);
  if (found == object.end()) throw KeyError(key);
  return *found;
}

// Integers pass through untouched and only other numbers are rounded: 10.5 gives 10, 11.5 gives
// 12.
int64_t rounded_member(const Json& table, const char* key) {
  const Json& value = member(table, key);
  if (!value.is_number()) throw TypeError(std::string("table member '") + key + "' must be a number");
  return value.is_number_integer() ? value.get<int64_t>() : round_half_even(value.get<double>());
}

// The table without its placeholder cells (each taken out of its row; the rest keep order).
Json without_placeholders(const Json& table) {
  Json out = table;
  Json& data = out["data"];
  // Data or rows that are not arrays are left as they are, so that _dict_to_table reports them
  // with its TypeError.
  if (!data.is_array()) return out;
  for (Json& row : data) {
    if (!row.is_array()) continue;
    // A row of A, placeholder, B becomes A, B, so rows of one table can end up with different
    // lengths.
    Json kept = Json::array();
    for (Json& cell : row)
      if (!tables::is_placeholder_cell(cell)) kept.push_back(std::move(cell));
    row = std::move(kept);
  }
  return out;
}

}  // namespace

// Rows are not padded to a common length, and an empty `data` gives an empty grid.
Table TabulaLoader::_dict_to_table(const Json& table) {
  Table grid;
  const Json& data = member(table, "data");
  if (!data.is_array()) throw TypeError("table member 'data' must be a list of rows");
  for (const Json& row : data) {
    if (!row.is_array()) throw TypeError("a table row must be a list of cells");
    std::vector<std::string> cells;
    for (const Json& cell : row) {
      const Json& text = member(cell, "text");
      if (!text.is_string()) throw TypeError("a cell's text must be a string");
      cells.push_back(text.get<std::string>());
    }
    grid.push_back(std::move(cells));
  }
  return grid;
}

std::vector<model::Element> TabulaLoader::extract_table_elements(const Json& json_tables,
                                                                 const model::ElementMetadata& element_metadata,
                                                                 int64_t page_number) const {
  if (!json_tables.is_array()) throw TypeError("json_tables must be a list of tables");
  std::vector<model::Element> out;
  for (const Json& table : json_tables) {
    // Read from the table as found, so dropping placeholder cells or trimming never changes the
    // box. Left 72.4, right 300.5, bottom 210 and top 99.6 give [72, 300, 210, 100].
    Json coordinates = Json::array({rounded_member(table, "left"), rounded_member(table, "right"),
                                    rounded_member(table, "bottom"), rounded_member(table, "top")});
    const Json& method = member(table, "extraction_method");
    const bool stream = method.is_string() && method.get<std::string>() == "stream";
    // Declared outside the branch because `cells` may refer to it; the table is copied only in the
    // stream case.
    Json stripped;
    if (stream) stripped = without_placeholders(table);
    const Json& cells = stream ? stripped : table;
    const Table grid = common::call_step<&TabulaLoader::dict_to_table>(*this, cells);
    const Table trimmed = trim_table_empty_cells(grid);
    if (trimmed.empty()) continue;
    Json keys = Json::object();
    keys["coordinates"] = std::move(coordinates);
    keys["page_number"] = page_number;
    out.push_back(*make_table_element(trimmed, element_metadata, keys));
  }
  return out;
}

Json TabulaLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  return load_with(source, loaded_elements, options);
}

Json TabulaLoader::load_with(const std::string& source, const Json& loaded_elements, const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  validate_file_extension(source, {"PDF"}, "Tabula Loader");
  check_loaded_elements(loaded_elements, "TabulaLoader");
  const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  ElementHandles elements;
  {
    TablePdf document(source);
    for (int index = 0; index < document.page_count(); ++index) {
      const tables::Page page = document.page(index);
      // The finder runs inside find() so that a page too complex for it is reported with the
      // document's path and page number.
      const Json found = document.find(index, [&] { return tables::read_tabula_tables(page); });
      for (auto& element : common::call_step<&TabulaLoader::extract_table_elements>(*this, found, base, int64_t{index} + 1))
        elements.push_back(std::make_shared<model::Element>(std::move(element)));
    }
  }
  // A table found in text alone may cover text that is not in its cells: that text stays beside
  // the table, so that no word of the earlier loader's result is lost.
  return merge_tables(std::move(elements), loaded_elements, call_options, /*keep_unheld_words=*/true);
}

}  // namespace sorvane::loader::pdf
