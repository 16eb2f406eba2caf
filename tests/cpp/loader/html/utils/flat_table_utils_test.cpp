/*
 * Checks how table rows made of flat items become text grids and then separate tables. The cell
 * and row helpers turn short patterns into items with span metadata. extract_table lays the spans
 * out and refuses oversized grids, extract_table_row_type names each row header, body or footer,
 * and parse_table_data uses those names to split and reorder the grid. A last test covers
 * attaching media to a table by matching text.
 */
#include "sorvane/loader/html/utils/flat_table_utils.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace sorvane::loader::html::utils {
namespace {

using flat::FlatItem;

// A cell: "A" plain, "A:r2" rowspan 2, "A:c3" colspan 3, "A:r2:c2" both, "A:cabc" a bad value.
FlatItem cell(const std::string& pattern, const std::string& tag = "td") {
  FlatItem item;
  const size_t colon = pattern.find(':');
  item.text = pattern.substr(0, colon);
  // For "A:r2:c2" the first pass reads "r2" and stores rowspan "2", the second reads "c2" and
  // stores colspan "2". Without a colon pos is npos, the loop is skipped and the whole pattern is
  // the text. Spans stay strings, so bad values reach the parser unchanged.
  size_t pos = colon;
  while (pos != std::string::npos) {
    const size_t next = pattern.find(':', pos + 1);
    const std::string part = pattern.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    item.metadata[part[0] == 'r' ? "rowspan" : "colspan"] = part.substr(1);
    pos = next;
  }
  item.set_path(tag);
  return item;
}

FlatItem row(const std::vector<std::string>& patterns, std::vector<std::string> path = {"tr"}, const std::string& tag = "td") {
  FlatItem item;
  std::vector<FlatItem> cells;
  for (const auto& pattern : patterns) cells.push_back(cell(pattern, tag));
  item.set_cells(std::move(cells));
  item.ensure_path();
  // Tags are stored innermost first, so the path, written outermost first, is pushed in reverse.
  for (auto it = path.rbegin(); it != path.rend(); ++it) item.tags.push_back(*it);
  return item;
}

struct GridCase {
  std::vector<std::vector<std::string>> rows;
  Grid expected;
};

// A spanned text is repeated in each position it covers, and short rows are padded with empty
// strings. A rowspan of 0 runs to the last row, and a colspan of 0 in a row's last cell fills the
// rest of that row. In the third case the last cell's colspan of 3 does not widen the grid: "B"
// stays one column wide above "D".
TEST(FlatTableGrid, LaysOutSpans) {
  const GridCase cases[] = {
      {{{"A", "B"}, {"C", "D"}}, {{"A", "B"}, {"C", "D"}}},
      {{{"A:c2", "B"}, {"C", "D", "E"}}, {{"A", "A", "B"}, {"C", "D", "E"}}},
      {{{"A", "B:c3"}, {"C", "D"}}, {{"A", "B"}, {"C", "D"}}},
      {{{"A:r2", "B"}, {"C"}}, {{"A", "B"}, {"A", "C"}}},
      {{{"A:r0", "B"}, {"C"}, {"D"}}, {{"A", "B"}, {"A", "C"}, {"A", "D"}}},
      {{{"A", "B", "C"}, {"X:c0"}}, {{"A", "B", "C"}, {"X", "X", "X"}}},
      {{{"X", "A:r2"}, {"B:c2"}}, {{"X", "A"}, {"B", "B"}}},
      {{{"X", "A:r3"}, {"B:c2"}, {"C", "D"}}, {{"X", "A", ""}, {"B", "B", ""}, {"C", "D", ""}}},
      // A cell spanning from above counts one column in the page's width; the grid widens so
      // that C still has its column.
      {{{"A:r2:c2"}, {"B", "C"}}, {{"A", "A", "", ""}, {"A", "A", "B", "C"}}},
      // A middle colspan of 0 counts 1: the rest of the row stays.
      {{{"A", "B", "C"}, {"X:c0", "Y"}}, {{"A", "B", "C"}, {"X", "Y", ""}}},
      {{{"A"}, {}}, {{"A"}, {""}}},
      {{{}, {}}, {{}, {}}},
  };
  for (const auto& c : cases) {
    std::vector<FlatItem> rows;
    for (const auto& r : c.rows) rows.push_back(row(r));
    FlatTableUtils utils;
    EXPECT_EQ(utils.extract_table(rows), c.expected) << c.rows.size() << " rows, first " << (c.rows[0].empty() ? "" : c.rows[0][0]);
  }
}

// A span is read from its leading whole number, so "2.5" gives 2 and "3px" gives 3. Text without a
// number and negative values fall back to 1, while 0 is kept because it has a meaning of its own.
TEST(FlatTableGrid, ReadsSpansByHtmlRulesAndLogsFallbacks) {
  struct Capture : platform::logging::Sink {
    bool enabled(const std::string&, platform::logging::Level) const override { return true; }
    void write(const std::string&, platform::logging::Level level, const std::string& message) override {
      if (level == platform::logging::Level::Warning) warnings.push_back(message);
    }
    std::vector<std::string> warnings;
  };
  // The test keeps its own pointer to the sink so that it can read the warnings after handing the
  // sink over.
  auto capture = std::make_shared<Capture>();
  auto previous = platform::logging::set_sink(capture);
  bool fallback = false;
  const std::pair<const char*, long> spans[] = {{"2", 2}, {" 2 ", 2}, {"+2", 2}, {"2.5", 2}, {"3px", 3},
                                                {"abc", 1}, {"-1", 1}, {"", 1}, {"0", 0}};
  for (const auto& [text, value] : spans) EXPECT_EQ(SpanGrid::parse_span(text, fallback), value) << text;

  FlatTableUtils utils;
  std::vector<FlatItem> rows = {row({"A", "B:cabc"}), row({"C:rxyz", "D:r-2"}), row({"E:c-3", "F"})};
  EXPECT_EQ(utils.extract_table(rows), (Grid{{"A", "B"}, {"C", "D"}, {"E", "F"}}));
  // The warnings follow the order of the rows, and the table is still laid out, with each bad span
  // counted as 1.
  EXPECT_EQ(capture->warnings, (std::vector<std::string>{"Column span abc is not a number; counted as 1",
                                                         "Row span xyz is not a number; counted as 1",
                                                         "Row span -2 is negative; counted as 1",
                                                         "Column span -3 is negative; counted as 1"}));
  // The sink is global to the process, so the earlier one has to go back or later tests would log
  // into this capture.
  platform::logging::set_sink(previous);
}

TEST(FlatTableGrid, BoundsHugeSpans) {
  FlatTableUtils utils;
  std::vector<FlatItem> rows = {row({"A:c100000000", "B"}), row({"C:r100000000", "D"})};
  const Grid grid = utils.extract_table(rows);
  ASSERT_EQ(grid.size(), 2u);
  // "A" is cut to 1000 columns and "B" takes the next one, giving 1001. The huge rowspan on "C"
  // adds no rows, since a span ends with the table.
  EXPECT_EQ(grid[0].size(), 1001u);  // spans are clamped to 1000 columns
  EXPECT_EQ(grid[0].back(), "B");
  EXPECT_EQ(grid[1][0], "C");
  EXPECT_EQ(grid[1][1], "D");

  // A table whose spans would ask for more positions than the limit is refused before a grid
  // is made.
  std::vector<FlatItem> wide;
  for (int r = 0; r < 5000; ++r) wide.push_back(row({"a:c1000", "b:c1000", "c"}));
  // The error is caught by hand because its unit, size and limit are checked too.
  try {
    utils.extract_table(wide);
    FAIL() << "a grid of 5000 rows by 2001 columns was laid out";
  } catch (const TableSizeError& error) {
    EXPECT_EQ(error.unit(), "cells");
    EXPECT_EQ(error.size(), 5000u * 2001u);
    // The limit depends on the number of cells in the source: 5000 rows of 3 cells make 15000.
    EXPECT_EQ(error.limit(), SpanGrid::cell_limit(15000));
  }
}

TEST(FlatTableRows, TypesRowsFromTagsAndCells) {
  // The section tag decides before the cell tags: td cells in thead make a header, th cells in
  // tfoot a footer. Outside those sections th cells make a header and td cells a body row. The row
  // without cells counts as a header, even inside tbody.
  std::vector<FlatItem> rows = {row({"a"}, {"thead", "tr"}, "td"), row({"a"}, {"tfoot", "tr"}, "th"),
                                row({"a"}, {"tr"}, "th"), row({"a"}, {"tr"}), row({}, {"tbody", "tr"})};
  EXPECT_EQ(FlatTableUtils::extract_table_row_type(rows),
            (std::vector<std::string>{"header", "footer", "header", "body", "header"}));
}

// A header that follows other kinds of rows starts a new table. A table without a header gets a
// generated one, which adds a row: "body", "body" before a header becomes a table of 3. A footer
// does not end a table, so "header", "footer", "body" stays whole.
TEST(FlatTableRows, SplitsIntoTablesWithOneHeaderEach) {
  struct SplitCase {
    std::vector<std::string> types;
    std::vector<size_t> sizes;  // rows per resulting table
  };
  const SplitCase cases[] = {
      {{"header", "body", "header", "body"}, {2, 2}},
      {{"body", "body", "header", "body"}, {3, 2}},
      {{"header", "body", "footer", "header", "body"}, {3, 2}},
      {{"header", "footer", "body"}, {3}},
      {{"header", "body", "header"}, {2, 1}},
      {{"footer", "body"}, {3}},
  };
  for (const auto& c : cases) {
    Grid grid;
    for (size_t i = 0; i < c.types.size(); ++i) grid.push_back({c.types[i] + std::to_string(i), "x"});
    const auto tables = FlatTableUtils::parse_table_data(grid, c.types);
    ASSERT_EQ(tables.size(), c.sizes.size());
    for (size_t t = 0; t < tables.size(); ++t) EXPECT_EQ(tables[t].size(), c.sizes[t]);
  }
  // Generated header, footers last, consecutive headers merged by position.
  auto tables = FlatTableUtils::parse_table_data({{"f", "1"}, {"b", "2"}}, {"footer", "body"});
  // The footer comes first in the input but is moved below the body, and the generated names
  // number the columns from 1.
  EXPECT_EQ(tables[0], (Grid{{"Data 1", "Data 2"}, {"b", "2"}, {"f", "1"}}));
  tables = FlatTableUtils::parse_table_data({{"Name", "Age"}, {"first", "years", "extra"}, {"Bob", "5"}},
                                            {"header", "header", "body"});
  // Consecutive headers join column by column with a line break. "extra" has no partner in the
  // first header and is not kept.
  EXPECT_EQ(tables[0], (Grid{{"Name\nfirst", "Age\nyears"}, {"Bob", "5"}}));
  // No row type, or a row type without its grid row, is an index error, not an empty result.
  EXPECT_THROW(FlatTableUtils::parse_table_data({}, {}), IndexError);
  // The second type has no grid row to go with it.
  EXPECT_THROW(FlatTableUtils::parse_table_data({{"h"}}, {"header", "body"}), IndexError);
  EXPECT_THROW(FlatTableUtils::parse_table_data({}, {"body"}), IndexError);
}

// An item matches when its text occurs in the table's text, whether or not it carries media.
// Matching items are reported by index, and their media records are added to a copy of the table.
TEST(FlatTableMedia, AddsTheMediaOfItemsWhoseTextOccurs) {
  const auto image = [](const std::string& id) {
    FlatItem item;
    item.text = "[" + id + "]";
    item.metadata["media"] = Json::array({{{"media_id", id}}});
    item.set_path("img");
    return item;
  };
  FlatItem table;
  table.text = "| [image_1] | x |";
  table.metadata["media"] = Json::array({{{"media_id", "image_1"}}});
  FlatItem caption;
  caption.text = "x";  // occurs in the table, carries no media
  const std::vector<FlatItem> others = {image("image_1"), image("image_2"), image("image_1"), caption};
  const auto [updated, matched] = FlatTableUtils::find_and_update_table_media(table, others);
  // Index 1 is left out because "[image_2]" is not in the table. Both items for image_1 match, and
  // so does the caption, though it has no media to add.
  EXPECT_EQ(matched, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(updated.metadata["media"].size(), 1u);  // the record it already held, once
  // The table passed in is left as it was.
  EXPECT_EQ(table.metadata["media"].size(), 1u);

  FlatItem plain;
  plain.text = "| a [b] |";
  const auto [copy, none] = FlatTableUtils::find_and_update_table_media(plain, {image("image_3")});
  EXPECT_TRUE(none.empty());
  // Without a match the media key is not created, not even as an empty list.
  EXPECT_FALSE(copy.metadata.contains("media"));
}

}  // namespace
}  // namespace sorvane::loader::html::utils
