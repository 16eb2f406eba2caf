#include "sorvane/parser/document/xlsx_parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataframe/pipe_table.hpp"
#include "base/errors.hpp"
#include "sorvane/model/element.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::parser::document {

namespace {

bool is_empty_cell(const Json& cell) { return cell.is_string() && cell.get_ref<const std::string&>().empty(); }

bool is_empty_row(const Json& row) {
  for (const Json& cell : row)
    if (!is_empty_cell(cell)) return false;
  return true;
}

// Whether every row of [first, end) has an empty cell `offset` places in from one end, once
// `removed` cells are gone from its start, testing the rows in order up to the first filled
// one. A row too short to reach that place has no cell there, which counts as empty: a ragged
// table is trimmed, not refused. The first row always holds a filled cell, so the search ends
// within it.
bool column_is_empty(Json::array_t::const_iterator first, Json::array_t::const_iterator end, size_t offset,
                     size_t removed, bool from_end) {
  for (auto row = first; row != end; ++row) {
    const size_t size = row->size() > removed ? row->size() - removed : 0;
    if (size <= offset) continue;
    if (!is_empty_cell((*row)[from_end ? row->size() - 1 - offset : removed + offset])) return false;
  }
  return true;
}

// A cell as the table text shows it: text as it is, other plain values in their host form.
std::string cell_text(const Json& cell) {
  switch (cell.type()) {
    case Json::value_t::string: return cell.get<std::string>();
    case Json::value_t::null: return "";
    case Json::value_t::boolean: return cell.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(cell.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(cell.get<std::uint64_t>());
    case Json::value_t::number_float: return base::real_literal(cell.get<double>());
    default: throw TypeError("raw_table cells must be text or plain values, not " + host_type_name(cell));
  }
}

std::string markdown(const Json& table) {
  std::vector<platform::dataframe::Row> rows;
  rows.reserve(table.size());
  for (const Json& row : table) {
    platform::dataframe::Row cells;
    cells.reserve(row.size());
    for (const Json& cell : row) cells.push_back(cell_text(cell));
    rows.push_back(std::move(cells));
  }
  return platform::dataframe::to_markdown(rows);
}

}  // namespace

XLSXParser::OuterCut XLSXParser::outer_cut(const Json& raw_table) {
  if (!raw_table.is_array()) throw TypeError("raw_table must be a list of rows, not " + host_type_name(raw_table));
  for (const Json& row : raw_table)
    if (!row.is_array()) throw TypeError("raw_table rows must be lists of cells, not " + host_type_name(row));
  const auto& rows = raw_table.get_ref<const Json::array_t&>();
  OuterCut cut;
  while (cut.first_row < rows.size() && is_empty_row(rows[cut.first_row])) ++cut.first_row;
  cut.end_row = rows.size();
  while (cut.end_row > cut.first_row && is_empty_row(rows[cut.end_row - 1])) --cut.end_row;
  if (cut.first_row == cut.end_row) return cut;
  const auto first = rows.begin() + static_cast<std::ptrdiff_t>(cut.first_row);
  const auto end = rows.begin() + static_cast<std::ptrdiff_t>(cut.end_row);
  // Columns are tested on the rows as they stand after the leading cells are gone.
  while (column_is_empty(first, end, cut.leading, 0, false)) ++cut.leading;
  while (column_is_empty(first, end, cut.trailing, cut.leading, true)) ++cut.trailing;
  return cut;
}

void XLSXParser::remove_empty_outer_cells(RawTable& raw_table) const {
  const OuterCut cut = outer_cut(raw_table.rows);
  raw_table.cut = cut;
  auto& rows = raw_table.rows.get_ref<Json::array_t&>();
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(cut.end_row), rows.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut.first_row));
  for (Json& row : rows) {
    auto& cells = row.get_ref<Json::array_t&>();
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(std::min(cut.leading, cells.size())));
    cells.erase(cells.end() - static_cast<std::ptrdiff_t>(std::min(cut.trailing, cells.size())), cells.end());
  }
}

bool XLSXParser::is_default_sheet_name(std::string_view name) {
  constexpr std::string_view prefix = "Sheet";
  if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) return false;
  for (size_t pos = prefix.size(); pos < name.size();) {
    char32_t code_point = 0;
    const size_t length = base::decode_utf8(name, pos, code_point);
    if (length == 0 || u_charType(static_cast<UChar32>(code_point)) != U_DECIMAL_DIGIT_NUMBER) return false;
    pos += length;
  }
  return true;
}

Json XLSXParser::parse(const Json& loaded_elements, const Json& /*options*/) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  std::vector<model::Element> kept;
  kept.reserve(elements.size());
  for (model::Element& element : elements) {
    const Json* found = element.metadata.find("raw_table");
    if (!found) throw AttributeError("'ElementMetadata' object has no attribute 'raw_table'");
    RawTable trimmed{*found, {}};
    common::call_step<&XLSXParser::remove_empty_outer_cells>(*this, trimmed);
    Json table = std::move(trimmed.rows);
    std::string text = markdown(table);
    const bool has_rows = !table.empty();
    // A caption only for a sheet name that is non-empty text and no default name.
    std::string caption;
    if (const Json* sheet_name = element.metadata.find("sheet_name"); sheet_name && sheet_name->is_string())
      caption = sheet_name->get<std::string>();
    if (is_default_sheet_name(caption)) caption.clear();
    element.metadata.set("raw_table", std::move(table));
    if (!caption.empty()) {
      element.text = caption + "\n\n" + text;
      element.metadata.set("upper_table_caption", std::move(caption));
    } else {
      element.text = std::move(text);
    }
    if (has_rows) kept.push_back(std::move(element));
  }
  return model::Element::to_list_dict(std::move(kept));
}

}  // namespace sorvane::parser::document
