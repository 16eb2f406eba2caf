#include "sorvane/loader/html/utils/span_grid.hpp"

#include <algorithm>
#include <cctype>

#include "platform/logging/logger_manager.hpp"

namespace sorvane::loader::html::utils {

namespace {

struct Cell {
  const std::string* text;
  long rowspan;  // 0: to the last row
  long colspan;  // 0: to the right edge (a row's last cell only)
};
using Rows = std::vector<std::vector<Cell>>;

Rows read_cells(const std::vector<std::vector<SpanCell>>& input, bool spans_as_one,
                const platform::logging::Logger& logger) {
  Rows rows;
  rows.reserve(input.size());
  for (const auto& row : input) {
    auto& cells = rows.emplace_back();
    cells.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      long rowspan = 1;
      long colspan = 1;
      if (!spans_as_one) {
        bool fallback = false;
        if (row[i].rowspan) {
          rowspan = std::min(SpanGrid::parse_span(*row[i].rowspan, fallback), SpanGrid::MAX_ROWSPAN);
          if (fallback) logger.warning("Row span %s is not a number; counted as 1", *row[i].rowspan);
        }
        if (row[i].colspan) {
          colspan = std::min(SpanGrid::parse_span(*row[i].colspan, fallback), SpanGrid::MAX_COLSPAN);
          if (fallback) logger.warning("Column span %s is not a number; counted as 1", *row[i].colspan);
        }
        if (colspan == 0 && i + 1 != row.size()) colspan = 1;
      }
      cells.push_back({row[i].text, rowspan, colspan});
    }
  }
  return rows;
}

size_t measure_width(const Rows& rows) {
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

Grid populate(const Rows& rows, size_t colcount_, bool& over_budget) {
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
      if (visits > SpanGrid::MAX_VISITS) {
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
  return grid;
}

}  // namespace

long SpanGrid::parse_span(const std::string& value, bool& fallback) {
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

std::optional<Grid> SpanGrid::layout(const std::vector<std::vector<SpanCell>>& input, const std::string& logger_name,
                                     size_t* width_out) {
  const platform::logging::Logger logger = platform::logging::LoggerManager().get_logger(logger_name);
  Rows rows = read_cells(input, false, logger);
  size_t width = measure_width(rows);
  bool over = width > 0 && rows.size() > MAX_GRID_POSITIONS / width;
  Grid grid;
  if (!over) grid = populate(rows, width, over);
  if (over) {
    logger.warning("Spans of a table of %d rows exceed the grid limits; spans counted as 1",
                   static_cast<long long>(rows.size()));
    rows = read_cells(input, true, logger);
    width = measure_width(rows);
    if (width > 0 && rows.size() > MAX_GRID_POSITIONS / width) {
      logger.warning("Table of %d rows and %d columns exceeds the grid limit; table skipped",
                     static_cast<long long>(rows.size()), static_cast<long long>(width));
      return std::nullopt;
    }
    grid = populate(rows, width, over);
  }
  if (width_out) *width_out = width;
  return grid;
}

}  // namespace sorvane::loader::html::utils
