#pragma once
// One HTML table element of the nested content tree read into its table item: the grid of cell
// texts with spans repeated over the positions they cover, a row type per row and the longest
// text per column; and the pipe-table text rendering of such an item.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/utils/span_grid.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::utils {

class TableUtils {
 public:
  explicit TableUtils(platform::html::Node table_selector) : table_selector_(table_selector) {}

  // {"table_meta": {"table_row_type", "max_char_count_per_column"}, "table_content": grid}; the
  // empty item ({"table_meta": {}, "table_content": []}) when the table cannot be read (a
  // warning is logged). Raises only TableSizeError, for a grid past the limits of SpanGrid.
  Json get_table();

  // The grid: one row per table row, `colcount` texts each; positions no cell covers hold "".
  Grid extract_table();
  // "header", "body" or "footer" for every row.
  std::vector<std::string> extract_table_row_type() const;
  static std::string get_row_type(const platform::html::Node& row);
  // The longest text (in characters) of every column.
  static std::vector<size_t> extract_max_char_count(const Grid& table);

  // The rows of the table: tr children of the table or of its tbody, thead and tfoot children
  // that hold a td or th anywhere below them.
  std::vector<platform::html::Node> rows() const;
  // A cell's text: the children's text in order (nested tables as their markup), cleaned.
  static std::string cell_text(const platform::html::Node& cell);

  // The table item as pipe-table texts, a new text at every header row after another row
  // type; footer rows close the text of their own block. The item is not changed.
  static std::vector<std::string> convert_to_texts(const Json& table);
  // One row line and one separator line (sorvane/utils/pipe_table_lines.hpp): the counted widths
  // of an item, or widths as a caller gives them, negative ones included. No widths: no padding.
  static std::string print_row(const std::vector<std::string>& row, const std::vector<size_t>* col_size);
  static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>* col_size);
  static std::string print_table_separator(const std::vector<size_t>& row);
  static std::string print_table_separator(const std::vector<std::int64_t>& row);

  size_t colcount() const { return colcount_; }

 private:
  platform::html::Node table_selector_;
  size_t colcount_ = 0;
};

}  // namespace sorvane::loader::html::utils
