#pragma once
// The flat table builder: a table's row elements laid out as a grid of cell texts that honours
// row and column spans, the rows typed as header, body or footer rows, and the grid split into
// tables that each begin with one header row. One instance serves one table.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/loader/html/flat/flat_item.hpp"

namespace sorvane::loader::html::utils {

using Grid = std::vector<std::vector<std::string>>;

class FlatTableUtils {
 public:
  // Widest grid laid out with the page's spans; a table whose spans ask for more positions is
  // laid out with every span counted as 1.
  static constexpr size_t MAX_GRID_POSITIONS = size_t{1} << 22;
  static constexpr long MAX_COLSPAN = 1000;
  static constexpr long MAX_ROWSPAN = 65534;
  // Grid positions written for one table, overwrites included.
  static constexpr size_t MAX_VISITS = size_t{1} << 25;

  // The tables of one HTML table, each a list of rows whose first row is its only header row.
  // Empty when there are no rows, or when the table cannot be laid out within the limits (a
  // warning is logged).
  std::vector<Grid> generate_tables(const std::vector<flat::FlatItem>& content);

  // The row elements (a "tr" in their tag path) and all other items, each in input order.
  static std::pair<std::vector<flat::FlatItem>, std::vector<flat::FlatItem>> filter_table(
      std::vector<flat::FlatItem>&& table_content);

  // A copy of the table element whose media list gained the media of every item whose text
  // occurs in the table's text, and the indices of those items in `elements`.
  static std::pair<flat::FlatItem, std::vector<size_t>> find_and_update_table_media(
      const flat::FlatItem& table_element, const std::vector<flat::FlatItem>& elements);

  // Internals, open for tests.
  Grid extract_table(const std::vector<flat::FlatItem>& table_content);
  static std::vector<std::string> extract_table_row_type(const std::vector<flat::FlatItem>& table_content);
  static std::vector<Grid> parse_table_data(Grid source_table, std::vector<std::string> table_row_types);
  // A span attribute as HTML reads it: leading digits after white space and an optional "+",
  // else 1; `fallback` tells when the value was not a number.
  static long parse_span(const std::string& value, bool& fallback);

  size_t colcount() const { return colcount_; }

 private:
  struct Cell {
    const std::string* text;
    long rowspan;  // 0: to the last row
    long colspan;  // 0: to the right edge on a row's last cell, else 1
  };
  using Rows = std::vector<std::vector<Cell>>;
  Rows read_cells(const std::vector<flat::FlatItem>& table_content, bool spans_as_one);
  size_t measure_width(const Rows& rows) const;
  Grid populate(const Rows& rows, bool& over_budget);

  size_t colcount_ = 0;
  std::map<size_t, long> rowspans_;
};

}  // namespace sorvane::loader::html::utils
