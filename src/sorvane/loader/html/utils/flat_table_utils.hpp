#pragma once
// The flat table builder: a table's row elements laid out as a grid of cell texts that honours
// row and column spans, the rows typed as header, body or footer rows, and the grid split into
// tables that each begin with one header row. One instance serves one table.

#include <string>
#include <utility>
#include <vector>

#include "sorvane/loader/html/flat/flat_item.hpp"
#include "sorvane/loader/html/utils/span_grid.hpp"

namespace sorvane::loader::html::utils {

class FlatTableUtils {
 public:
  // The tables of one HTML table, each a list of rows whose first row is its only header row.
  // Empty when there are no rows (a warning "Error in generate_elements: ..." is logged). Raises TableSizeError when the spans would make the grid
  // larger than the limits of SpanGrid.
  std::vector<Grid> generate_tables(const std::vector<flat::FlatItem>& content);

  // The row elements (a "tr" in their tag path) and all other items, each in input order.
  static std::pair<std::vector<flat::FlatItem>, std::vector<flat::FlatItem>> filter_table(
      std::vector<flat::FlatItem>&& table_content);

  // The table element with the media of every item whose text occurs in the table's text added
  // to its media list, and the indices of those items in `elements`.
  static std::pair<flat::FlatItem, std::vector<size_t>> find_and_update_table_media(
      flat::FlatItem table_element, const std::vector<flat::FlatItem>& elements);

  // Internals, open for tests.
  Grid extract_table(const std::vector<flat::FlatItem>& table_content);
  static std::vector<std::string> extract_table_row_type(const std::vector<flat::FlatItem>& table_content);
  // The grid split into tables of one header row, body rows and footer rows; IndexError when
  // there is no row type or a row type has no grid row.
  static std::vector<Grid> parse_table_data(Grid source_table, std::vector<std::string> table_row_types);

  size_t colcount() const { return colcount_; }

 private:
  size_t colcount_ = 0;
};

}  // namespace sorvane::loader::html::utils
