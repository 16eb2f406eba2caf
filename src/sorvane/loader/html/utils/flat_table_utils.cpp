#include "sorvane/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::utils {

using flat::FlatItem;
using sorvane::utils::HTMLTags;
using sorvane::utils::ItemDataKeys;
using sorvane::utils::TableConstants;

namespace {

const platform::logging::Logger& logger() {
  static const platform::logging::Logger instance =
      platform::logging::LoggerManager().get_logger("sorvane.loader.html.utils.flat_table_utils");
  return instance;
}

// The span attribute's text, or null when the cell has none.
const std::string* span_text(const FlatItem& cell, std::string_view key) {
  const auto it = cell.metadata.find(std::string(key));
  return it != cell.metadata.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

long FlatTableUtils::parse_span(const std::string& value, bool& fallback) {
  fallback = false;
  size_t pos = 0;
  while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' || value[pos] == '\n' ||
                                value[pos] == '\f' || value[pos] == '\r'))
    ++pos;
  if (pos < value.size() && value[pos] == '+') ++pos;
  if (pos >= value.size() || !std::isdigit(static_cast<unsigned char>(value[pos]))) {
    fallback = true;
    return 1;
  }
  long number = 0;
  while (pos < value.size() && std::isdigit(static_cast<unsigned char>(value[pos]))) {
    number = std::min<long>(number * 10 + (value[pos] - '0'), 1'000'000'000L);
    ++pos;
  }
  return number;
}

std::pair<std::vector<FlatItem>, std::vector<FlatItem>> FlatTableUtils::filter_table(std::vector<FlatItem>&& table_content) {
  std::vector<FlatItem> rows;
  std::vector<FlatItem> others;
  for (auto& item : table_content)
    (item.path_contains(HTMLTags::TR) ? rows : others).push_back(std::move(item));
  return {std::move(rows), std::move(others)};
}

FlatTableUtils::Rows FlatTableUtils::read_cells(const std::vector<FlatItem>& table_content, bool spans_as_one) {
  Rows rows;
  rows.reserve(table_content.size());
  for (const auto& row : table_content) {
    auto& cells = rows.emplace_back();
    cells.reserve(row.cells.size());
    for (size_t i = 0; i < row.cells.size(); ++i) {
      const FlatItem& cell = row.cells[i];
      long rowspan = 1;
      long colspan = 1;
      if (!spans_as_one) {
        bool fallback = false;
        if (const std::string* text = span_text(cell, ItemDataKeys::ROWSPAN)) {
          rowspan = std::min(parse_span(*text, fallback), MAX_ROWSPAN);
          if (fallback) logger().warning("Row span %s is not a number; counted as 1", *text);
        }
        if (const std::string* text = span_text(cell, ItemDataKeys::COLSPAN)) {
          colspan = std::min(parse_span(*text, fallback), MAX_COLSPAN);
          if (fallback) logger().warning("Column span %s is not a number; counted as 1", *text);
        }
        // A column span of 0 reaches the right edge only on a row's last cell.
        if (colspan == 0 && i + 1 != row.cells.size()) colspan = 1;
      }
      cells.push_back({&cell.text, rowspan, colspan});
    }
  }
  return rows;
}

size_t FlatTableUtils::measure_width(const Rows& rows) const {
  const size_t row_count = rows.size();
  // Columns as the page counts them: the spans of a row's cells but the last, one for the last
  // cell, one for each cell still spanning from above.
  size_t width = 0;
  std::vector<long> pending;
  for (size_t r = 0; r < row_count; ++r) {
    const auto& cells = rows[r];
    size_t candidate = pending.size();
    for (size_t i = 0; i < cells.size(); ++i) candidate += (i + 1 == cells.size() || cells[i].colspan == 0) ? 1 : cells[i].colspan;
    width = std::max(width, candidate);
    for (const auto& cell : cells) pending.push_back(cell.rowspan == 0 ? static_cast<long>(row_count - r) : cell.rowspan);
    std::vector<long> aged;
    for (long entry : pending)
      if (entry > 1) aged.push_back(entry - 1);
    pending = std::move(aged);
  }
  // Widened until every cell's first column lies inside the grid.
  std::vector<long> occupied;
  const auto is_occupied = [&](size_t col) { return col < occupied.size() && occupied[col] != 0; };
  for (size_t r = 0; r < row_count; ++r) {
    size_t offset = 0;
    for (size_t i = 0; i < rows[r].size(); ++i) {
      const Cell& cell = rows[r][i];
      size_t col = i + offset;
      while (is_occupied(col)) {
        ++offset;
        ++col;
      }
      width = std::max(width, col + 1);
      const long rowspan = cell.rowspan == 0 ? static_cast<long>(row_count - r) : cell.rowspan;
      const size_t colspan = cell.colspan == 0 ? 1 : static_cast<size_t>(cell.colspan);
      offset += colspan - 1;
      // Spans of one row end with the row; only longer ones block later rows.
      if (rowspan > 1) {
        if (occupied.size() < col + colspan) occupied.resize(col + colspan, 0);
        for (size_t c = col; c < col + colspan; ++c) occupied[c] = rowspan;
      }
    }
    for (auto& entry : occupied) entry = entry > 1 ? entry - 1 : 0;
  }
  return width;
}

Grid FlatTableUtils::populate(const Rows& rows, bool& over_budget) {
  over_budget = false;
  size_t visits = 0;
  const size_t row_count = rows.size();
  Grid grid(row_count, std::vector<std::string>(colcount_));
  // Per column: rows, the current one included, still covered by a cell placed earlier.
  std::vector<long> rowspans(colcount_, 0);
  const auto occupied = [&](size_t col) { return col < colcount_ ? rowspans[col] != 0 : false; };
  for (size_t row = 0; row < row_count; ++row) {
    size_t span_offset = 0;
    for (size_t i = 0; i < rows[row].size(); ++i) {
      const Cell& cell = rows[row][i];
      size_t col = i + span_offset;
      while (occupied(col)) {
        ++span_offset;
        ++col;
      }
      const long rowspan = cell.rowspan == 0 ? static_cast<long>(row_count - row) : cell.rowspan;
      if (col < colcount_) rowspans[col] = rowspan;
      const long colspan =
          cell.colspan == 0 ? (col < colcount_ ? static_cast<long>(colcount_ - col) : 0) : cell.colspan;
      if (colspan > 0) span_offset += static_cast<size_t>(colspan - 1);
      // Only the positions inside the grid are visited.
      const size_t row_end = std::min(row_count, row + static_cast<size_t>(std::max(rowspan, 0L)));
      const size_t col_end = std::min(colcount_, col + static_cast<size_t>(std::max(colspan, 0L)));
      if (row_end > row && col_end > col) visits += (row_end - row) * (col_end - col);
      if (visits > MAX_VISITS) {
        over_budget = true;
        return {};
      }
      for (size_t r = row; r < row_end; ++r)
        for (size_t c = col; c < col_end; ++c) grid[r][c] = *cell.text;
      if (row_end > row)
        for (size_t c = col; c < col_end; ++c) rowspans[c] = rowspan;
    }
    for (auto& entry : rowspans) entry = entry > 1 ? entry - 1 : 0;
  }
  rowspans_.clear();
  for (size_t c = 0; c < colcount_; ++c)
    if (rowspans[c] != 0) rowspans_[c] = rowspans[c];
  return grid;
}

Grid FlatTableUtils::extract_table(const std::vector<FlatItem>& table_content) {
  colcount_ = 0;
  Rows rows = read_cells(table_content, false);
  size_t width = measure_width(rows);
  if (width > 0 && rows.size() > MAX_GRID_POSITIONS / width) {
    logger().warning("Table of %d rows and %d columns exceeds the grid limit; spans counted as 1",
                     static_cast<long long>(rows.size()), static_cast<long long>(width));
    rows = read_cells(table_content, true);
    width = measure_width(rows);
    if (width > 0 && rows.size() > MAX_GRID_POSITIONS / width) {
      logger().warning("Table of %d rows and %d columns exceeds the grid limit; table skipped",
                       static_cast<long long>(rows.size()), static_cast<long long>(width));
      return {};
    }
  }
  colcount_ = width;
  bool over_budget = false;
  Grid grid = populate(rows, over_budget);
  if (over_budget) {
    logger().warning("Spans of a table of %d rows overlap beyond the work limit; spans counted as 1",
                     static_cast<long long>(rows.size()));
    rows = read_cells(table_content, true);
    colcount_ = measure_width(rows);
    grid = populate(rows, over_budget);
  }
  return grid;
}

std::vector<std::string> FlatTableUtils::extract_table_row_type(const std::vector<FlatItem>& table_content) {
  std::vector<std::string> types;
  types.reserve(table_content.size());
  for (const auto& row : table_content) {
    if (row.path_contains(HTMLTags::THEAD)) {
      types.emplace_back(TableConstants::HEADER);
    } else if (row.path_contains(HTMLTags::TFOOT)) {
      types.emplace_back(TableConstants::FOOTER);
    } else {
      const bool all_th = std::all_of(row.cells.begin(), row.cells.end(),
                                      [](const FlatItem& cell) { return cell.path_contains(HTMLTags::TH); });
      types.emplace_back(all_th ? TableConstants::HEADER : TableConstants::BODY);
    }
  }
  return types;
}

std::vector<Grid> FlatTableUtils::parse_table_data(Grid source_table, std::vector<std::string> table_row_types) {
  std::vector<Grid> table_data;
  if (table_row_types.empty() || source_table.size() < table_row_types.size()) return table_data;
  if (table_row_types[0] != TableConstants::HEADER) {
    std::vector<std::string> generated;
    for (size_t c = 0; c < source_table[0].size(); ++c) generated.push_back("Data " + std::to_string(c + 1));
    source_table.insert(source_table.begin(), std::move(generated));
    table_row_types.insert(table_row_types.begin(), std::string(TableConstants::HEADER));
  }
  Grid header_rows;
  Grid body_rows;
  Grid footer_rows;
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
    const size_t width = std::min(merged.size(), row.size());
    merged.resize(width);
    for (size_t k = 0; k < width; ++k) (merged[k] += '\n') += row[k];
  };
  for (size_t idx = 0; idx < table_row_types.size(); ++idx) {
    const std::string& row_type = table_row_types[idx];
    auto& row = source_table[idx];
    if (row_type == TableConstants::HEADER) {
      if (idx > 0 && table_row_types[idx - 1] != TableConstants::HEADER) append_table();
      append_header(row);
    } else if (row_type == TableConstants::FOOTER) {
      footer_rows.push_back(std::move(row));
    } else {
      body_rows.push_back(std::move(row));
    }
  }
  append_table();
  return table_data;
}

std::vector<Grid> FlatTableUtils::generate_tables(const std::vector<FlatItem>& content) {
  if (content.empty()) return {};
  Grid grid = extract_table(content);
  if (grid.size() != content.size()) return {};
  return parse_table_data(std::move(grid), extract_table_row_type(content));
}

std::pair<FlatItem, std::vector<size_t>> FlatTableUtils::find_and_update_table_media(
    const FlatItem& table_element, const std::vector<FlatItem>& elements) {
  FlatItem updated = table_element;
  std::vector<size_t> matched;
  // Bracketed markers of the table text, so that an image marker is found without a scan of
  // the whole text per image.
  std::unordered_set<std::string_view> markers;
  const std::string_view text = updated.text;
  for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    const size_t close = text.find_first_of("[]", open + 1);
    if (close != std::string_view::npos && text[close] == ']') markers.insert(text.substr(open, close - open + 1));
  }
  const auto occurs = [&](const std::string& needle) {
    if (needle.size() >= 2 && needle.front() == '[' && needle.back() == ']' &&
        needle.find_first_of("[]", 1) == needle.size() - 1)
      return markers.count(needle) > 0;
    return text.find(needle) != std::string_view::npos;
  };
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
    if (!updated.metadata.contains("media") || !updated.metadata["media"].is_array())
      updated.metadata["media"] = Json::array();
    Json& target = updated.metadata["media"];
    for (const auto& record : *media)
      if (records.insert(record.dump()).second) target.push_back(record);
  }
  return {std::move(updated), std::move(matched)};
}

}  // namespace sorvane::loader::html::utils
