/*
 * Lays a table's row items out as a grid, gives each row a type and cuts the grid into tables that
 * each start with one header row. generate_tables drives this: the grid and the types are made
 * from the same row list, so that equal indices mean the same row, and parse_table_data then walks
 * both side by side. Splitting off the rows and collecting the media of a table are separate
 * static steps that keep no state; only the layout writes colcount_.
 */
#include "sorvane/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::utils {

using flat::FlatItem;
using sorvane::utils::HTMLTags;
using sorvane::utils::ItemDataKeys;
using sorvane::utils::TableConstants;

namespace {

// The span attribute's text, or null when the cell has none.
const std::string* span_text(const FlatItem& cell, std::string_view key) {
  // A span stored as anything but a string counts as missing.
  const auto it = cell.metadata.find(std::string(key));
  return it != cell.metadata.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The items are moved into the two results, so the caller's list must not be read for their
// contents afterwards.
std::pair<std::vector<FlatItem>, std::vector<FlatItem>> FlatTableUtils::filter_table(std::vector<FlatItem>&& table_content) {
  std::vector<FlatItem> rows;
  std::vector<FlatItem> others;
  for (auto& item : table_content)
    (item.path_contains(HTMLTags::TR) ? rows : others).push_back(std::move(item));
  return {std::move(rows), std::move(others)};
}

Grid FlatTableUtils::extract_table(const std::vector<FlatItem>& table_content) {
  colcount_ = 0;
  std::vector<std::vector<SpanCell>> rows;
  rows.reserve(table_content.size());
  for (const auto& row : table_content) {
    auto& cells = rows.emplace_back();
    for (const auto& cell : row.cells) {
      // The span cell points at the cell's text without copying it, so table_content has to stay
      // unchanged until the layout is done.
      SpanCell span{&cell.text, std::nullopt, std::nullopt};
      if (const std::string* text = span_text(cell, ItemDataKeys::ROWSPAN)) span.rowspan = *text;
      if (const std::string* text = span_text(cell, ItemDataKeys::COLSPAN)) span.colspan = *text;
      cells.push_back(std::move(span));
    }
  }
  return SpanGrid::layout(rows, "sorvane.loader.html.utils.flat_table_utils", &colcount_);
}

// The section a row stands in wins over its cells: a thead row is a header even with td cells, and
// a tfoot row is a footer even when all its cells are th.
std::vector<std::string> FlatTableUtils::extract_table_row_type(const std::vector<FlatItem>& table_content) {
  std::vector<std::string> types;
  types.reserve(table_content.size());
  for (const auto& row : table_content) {
    if (row.path_contains(HTMLTags::THEAD)) {
      types.emplace_back(TableConstants::HEADER);
    } else if (row.path_contains(HTMLTags::TFOOT)) {
      types.emplace_back(TableConstants::FOOTER);
    } else {
      // all_of is true for an empty range, so outside thead and tfoot a row without cells is typed
      // as a header.
      const bool all_th = std::all_of(row.cells.begin(), row.cells.end(),
                                      [](const FlatItem& cell) { return cell.path_contains(HTMLTags::TH); });
      types.emplace_back(all_th ? TableConstants::HEADER : TableConstants::BODY);
    }
  }
  return types;
}

// The types header, header, body, header, body give two tables: the first has the two header rows
// merged into one and a body row, the second starts at the fourth row.
std::vector<Grid> FlatTableUtils::parse_table_data(Grid source_table, std::vector<std::string> table_row_types) {
  std::vector<Grid> table_data;
  // Every row type needs its grid row, and the generated header is as wide as the first row.
  if (table_row_types.empty() || source_table.size() < table_row_types.size())
    throw IndexError("list index out of range");
  if (table_row_types[0] != TableConstants::HEADER) {
    std::vector<std::string> generated;
    // A first row of three cells that is not a header gets the header Data 1, Data 2, Data 3 above
    // it. Grid and types both grow by one at the front, which keeps their indices in step.
    for (size_t c = 0; c < source_table[0].size(); ++c) generated.push_back("Data " + std::to_string(c + 1));
    source_table.insert(source_table.begin(), std::move(generated));
    table_row_types.insert(table_row_types.begin(), std::string(TableConstants::HEADER));
  }
  Grid header_rows;
  Grid body_rows;
  Grid footer_rows;
  // The parts are joined in a fixed order, so a footer row that stood before the body rows in the
  // source comes out after them. The lists are cleared because their rows have been moved away.
  const auto append_table = [&] {
    Grid table;
    for (auto* part : {&header_rows, &body_rows, &footer_rows})
      for (auto& row : *part) table.push_back(std::move(row));
    table_data.push_back(std::move(table));
    header_rows.clear();
    body_rows.clear();
    footer_rows.clear();
  };
  const auto append_header = [&](std::vector<std::string>& row) {
    if (header_rows.empty()) {
      header_rows.push_back(std::move(row));
      return;
    }
    auto& merged = header_rows[0];
    // The merged header is as wide as the narrower row: three cells joined with two leave two,
    // each holding the upper text, a line break and the lower text.
    const size_t width = std::min(merged.size(), row.size());
    merged.resize(width);
    for (size_t k = 0; k < width; ++k) (merged[k] += '\n') += row[k];
  };
  for (size_t idx = 0; idx < table_row_types.size(); ++idx) {
    const std::string& row_type = table_row_types[idx];
    auto& row = source_table[idx];
    if (row_type == TableConstants::HEADER) {
      // Only a header that follows a body or footer row ends the running table; headers in a row
      // go on merging. The first row has no predecessor to look at.
      if (idx > 0 && table_row_types[idx - 1] != TableConstants::HEADER) append_table();
      append_header(row);
    } else if (row_type == TableConstants::FOOTER) {
      footer_rows.push_back(std::move(row));
    } else {
      body_rows.push_back(std::move(row));
    }
  }
  // The last table has no header after it to end it, so it is added here.
  append_table();
  return table_data;
}

std::vector<Grid> FlatTableUtils::generate_tables(const std::vector<FlatItem>& content) {
  if (content.empty()) {
    // A table without rows has no first row to take the header from: reported, no table made.
    platform::logging::LoggerManager()
        .get_logger("sorvane.loader.html.utils.flat_table_utils")
        .warning("Error in generate_elements: %s", std::string("list index out of range"));
    return {};
  }
  Grid grid = extract_table(content);
  // Types are matched to grid rows by index, so a grid with another number of rows yields no
  // tables.
  if (grid.size() != content.size()) return {};
  return parse_table_data(std::move(grid), extract_table_row_type(content));
}

std::pair<FlatItem, std::vector<size_t>> FlatTableUtils::find_and_update_table_media(
    FlatItem updated, const std::vector<FlatItem>& elements) {
  std::vector<size_t> matched;
  // Bracketed markers of the table text, so that an image marker is found without a scan of
  // the whole text per image.
  std::unordered_set<std::string_view> markers;
  const std::string_view text = updated.text;
  // A marker has no bracket inside it: in "[a[b]" the first '[' meets another '[' before any ']',
  // so only "[b]" is kept. The set views into updated.text, which must not change until the
  // matching is over.
  for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    const size_t close = text.find_first_of("[]", open + 1);
    if (close != std::string_view::npos && text[close] == ']') markers.insert(text.substr(open, close - open + 1));
  }
  // A text that is one whole marker, such as "[x]", is looked up in the set; others, such as "x"
  // or "[x][y]", are searched for in the full text.
  const auto occurs = [&](const std::string& needle) {
    if (needle.size() >= 2 && needle.front() == '[' && needle.back() == ']' &&
        needle.find_first_of("[]", 1) == needle.size() - 1)
      return markers.count(needle) > 0;
    return text.find(needle) != std::string_view::npos;
  };
  // Records are compared by their dumped JSON, starting with those the table already has, so a
  // record carried by two matching items is added once.
  std::set<std::string> records;
  if (const Json* media = updated.media())
    for (const auto& record : *media) records.insert(record.dump());
  for (size_t i = 0; i < elements.size(); ++i) {
    const FlatItem& item = elements[i];
    if (!occurs(item.text)) continue;
    matched.push_back(i);
    const Json* media = item.media();
    // An item without media (a caption whose words stand in a cell) is recorded as it is.
    if (!media) continue;
    // A media entry that is missing or not a list is replaced by an empty list, as records can
    // only be appended to a list.
    if (!updated.metadata.contains("media") || !updated.metadata["media"].is_array())
      updated.metadata["media"] = Json::array();
    Json& target = updated.metadata["media"];
    for (const auto& record : *media)
      if (records.insert(record.dump()).second) target.push_back(record);
  }
  return {std::move(updated), std::move(matched)};
}

}  // namespace sorvane::loader::html::utils
