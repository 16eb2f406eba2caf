/*
 * Compares SpanGrid::layout with a slow, direct fill of the same table and checks the size limits
 * around the layout. `reference_fill` needs a width, so the random test runs the layout first,
 * hands the width it reports to the reference and then compares both grids. The other tests use
 * fixed tables and numbers: one goes past the limits and reads the TableSizeError thrown, the
 * other asks for the limits directly.
 */
#include "sorvane/loader/html/utils/span_grid.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace sorvane::loader::html::utils {
namespace {

const std::string kLogger = "span_grid_test";

// The fill as the table layout defines it, written the direct way: every cell writes all the
// positions it covers when it is placed, and a map of row counts, aged after every row, tells
// which columns are still occupied.
Grid reference_fill(const std::vector<std::vector<SpanCell>>& rows, size_t width) {
  const size_t row_count = rows.size();
  Grid grid(row_count, std::vector<std::string>(width));
  std::map<size_t, long> rowspans;
  bool fallback = false;
  for (size_t row = 0; row < row_count; ++row) {
    size_t offset = 0;
    for (size_t i = 0; i < rows[row].size(); ++i) {
      const SpanCell& cell = rows[row][i];
      // `offset` carries over to the later cells of the row. With column 0 held from above, the
      // first cell moves to column 1 and the second starts its search at column 2.
      size_t col = i + offset;
      while (rowspans.count(col) && rowspans[col] != 0) ++offset, ++col;
      long rowspan = cell.rowspan ? SpanGrid::parse_span(*cell.rowspan, fallback) : 1;
      long colspan = cell.colspan ? SpanGrid::parse_span(*cell.colspan, fallback) : 1;
      // A colspan of 0 stretches to the right edge, which is left to the last cell of a row; for
      // an earlier cell it counts as 1.
      if (colspan == 0 && i + 1 != rows[row].size()) colspan = 1;
      if (rowspan == 0) rowspan = static_cast<long>(row_count - row);
      if (col < width) rowspans[col] = rowspan;
      if (colspan == 0) colspan = col < width ? static_cast<long>(width - col) : 0;
      // The next cell's index already adds one column: colspan 3 at column 0 adds 2, so the next
      // cell starts at 1 + 2 = 3.
      if (colspan > 0) offset += static_cast<size_t>(colspan - 1);
      for (long r = 0; r < rowspan; ++r)
        for (long c = 0; c < colspan; ++c) {
          const size_t at_row = row + static_cast<size_t>(r);
          const size_t at_col = col + static_cast<size_t>(c);
          if (at_row >= row_count || at_col >= width) continue;
          grid[at_row][at_col] = *cell.text;
          rowspans[at_col] = rowspan;
        }
    }
    // A rowspan of 3 set in row 0 goes 3, 2, 1 and is erased after row 2, so it blocks rows 1 and
    // 2.
    for (auto it = rowspans.begin(); it != rowspans.end();) {
      if (it->second > 1) {
        --it->second;
        ++it;
      } else {
        it = rowspans.erase(it);
      }
    }
  }
  return grid;
}

TEST(SpanGrid, FillsLikeTheDirectLayoutOnRandomTables) {
  std::mt19937 random(20240601);
  // Cells keep pointers into this vector, so it is filled before an address is taken. A table has
  // at most 6 rows of 4 cells, so 64 distinct texts never repeat within one.
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i));
  const std::vector<std::optional<std::string>> spans = {std::nullopt, "0", "1", "2", "3", "4", "x"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::vector<SpanCell>> rows(random() % 7);
    size_t next = 0;
    for (auto& row : rows) {
      const size_t cells = random() % 5;
      for (size_t c = 0; c < cells; ++c)
        row.push_back({&texts[next++ % texts.size()], spans[random() % spans.size()], spans[random() % spans.size()]});
    }
    size_t width = 0;
    const Grid grid = SpanGrid::layout(rows, kLogger, &width);
    ASSERT_EQ(grid, reference_fill(rows, width)) << "round " << round;
    // Every cell keeps a column: the grid is wide enough for the first column of each.
    size_t written = 0;
    for (const auto& row : grid)
      for (const auto& text : row) written += !text.empty();
    size_t cells = 0;
    for (const auto& row : rows) cells += row.size();
    if (cells > 0) {
      EXPECT_GT(written, 0u) << "round " << round;
    }
  }
}

TEST(SpanGrid, RefusesGridsPastTheLimitsBeforeAllocating) {
  const std::string a = "a";
  const std::string long_text(10000, 'x');
  const std::string shorter_text(8000, 'x');
  struct Case {
    const char* name;
    std::vector<std::vector<SpanCell>> rows;
    const char* unit;  // nullptr: laid out
    size_t size;
    size_t limit;
  };
  // The width reaches the first column of the last cell, not the end of its span: 999 * 1000 + 1 =
  // 999001.
  std::vector<SpanCell> wide_row(1000, SpanCell{&a, std::nullopt, "1000"});
  // The first cell holds columns 0 to 999 in all 301 rows, so each later cell lands in column 1000
  // and the width is 1001.
  std::vector<std::vector<SpanCell>> tall = {{{&a, "65534", "1000"}}};
  for (int r = 0; r < 300; ++r) tall.push_back({{&a, std::nullopt, std::nullopt}});
  std::vector<std::vector<SpanCell>> dense(600, std::vector<SpanCell>(500, SpanCell{&a, std::nullopt, std::nullopt}));
  // In the byte cases the second cell stands in column 1000 and so brings the whole span into the
  // grid: 10000 * 1000 + 1 bytes is refused, 8000 * 1000 + 1 fits.
  const Case cases[] = {
      {"1000 cells of colspan 1000", {wide_row}, "cells", 999001, SpanGrid::MIN_CELL_LIMIT},
      {"a tall wide span pushes later rows right", tall, "cells", 301 * 1001, SpanGrid::MIN_CELL_LIMIT},
      {"10000 bytes spread over 1000 columns",
       {{{&long_text, std::nullopt, "1000"}, {&a, std::nullopt, std::nullopt}}},
       "bytes",
       10000001,
       SpanGrid::MIN_BYTE_LIMIT},
      {"8000 bytes spread over 1000 columns fit", {{{&shorter_text, std::nullopt, "1000"}, {&a, std::nullopt, std::nullopt}}},
       nullptr, 0, 0},
      // Real cells are never refused for being many: the limit grows with them.
      {"300000 plain cells", dense, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    if (!c.unit) {
      EXPECT_NO_THROW(SpanGrid::layout(c.rows, kLogger)) << c.name;
      continue;
    }
    try {
      SpanGrid::layout(c.rows, kLogger);
      ADD_FAILURE() << c.name << ": laid out";
    } catch (const TableSizeError& error) {
      EXPECT_EQ(error.unit(), c.unit) << c.name;
      EXPECT_EQ(error.size(), c.size) << c.name;
      EXPECT_EQ(error.limit(), c.limit) << c.name;
      const std::string message = error.what();
      EXPECT_NE(message.find(std::to_string(c.size) + " " + c.unit), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(c.limit) + " " + c.unit), std::string::npos) << message;
      EXPECT_EQ(std::string(TableSizeError(error, "page.html").what()), "page.html: " + message);
    }
  }
}

TEST(SpanGrid, LimitsGrowWithTheTable) {
  EXPECT_EQ(SpanGrid::cell_limit(0), SpanGrid::MIN_CELL_LIMIT);
  // The limit is 16 times the argument between the two bounds. For 2^40 that would be 2^44, so the
  // maximum applies.
  EXPECT_EQ(SpanGrid::cell_limit(100000), 1600000u);
  EXPECT_EQ(SpanGrid::cell_limit(size_t{1} << 40), SpanGrid::MAX_CELL_LIMIT);
  EXPECT_EQ(SpanGrid::byte_limit(10), SpanGrid::MIN_BYTE_LIMIT);
  EXPECT_EQ(SpanGrid::byte_limit(size_t{1} << 20), size_t{16} << 20);
}

}  // namespace
}  // namespace sorvane::loader::html::utils
