/*
 * Turns one table element into a JSON item of cell grid, row types and column widths, and turns
 * such an item into pipe-table texts. For reading, rows() chooses the rows for both the grid and
 * the type list, so entry i of one belongs to entry i of the other, and the widths are then
 * measured on the finished grid. For writing, convert_to_texts validates the item and runs the
 * same renderer twice, first into a byte counter and then into real strings, with the size check
 * between. Nothing but the column count is kept in the object from one call to the next.
 */
#include "sorvane/loader/html/utils/table_utils.hpp"

#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/utf8.hpp"
#include "platform/dataframe/table_too_large_error.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"
#include "sorvane/utils/html_constants.hpp"
#include "sorvane/utils/pipe_table_lines.hpp"

namespace sorvane::loader::html::utils {

using platform::html::Node;
using sorvane::utils::TableConstants;

namespace {

constexpr const char* kLoggerName = "sorvane.loader.html.utils.table_utils";

// A node that has no name matches nothing.
bool named(const Node& node, std::string_view name) {
  const auto tag = node.name();
  return tag && *tag == name;
}

// Whether a td or th element lies anywhere below the node (without recursion).
bool has_cell_below(xmlNode* root) {
  // Depth-first walk over the parent and sibling links: down to the first child, else on to the
  // next sibling, else up until an ancestor has one. Deep nesting therefore uses no stack.
  xmlNode* node = root->children;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name(reinterpret_cast<const char*>(node->name));
      if (name == "td" || name == "th") return true;
      if (node->children) {
        node = node->children;
        continue;
      }
    }
    while (node && node != root && !node->next) node = node->parent;
    // Being back at the root means the whole subtree was seen. Going on to the root's own sibling
    // would search the following row and report its cells for this one.
    if (!node || node == root) break;
    node = node->next;
  }
  return false;
}

// Takes direct children only, while rows() accepts a td or th at any depth, so a row can pass
// there and still give an empty list here.
std::vector<Node> cells_of(const Node& row) {
  std::vector<Node> cells;
  for (const auto& child : row.element_children())
    if (named(child, "td") || named(child, "th")) cells.push_back(child);
  return cells;
}

std::string text_content(const Node& node) { return node.is_text() ? node.get() : node.text_content(); }

Json empty_item() {
  Json item = Json::object();
  item[std::string(TableConstants::TABLE_META_KEY)] = Json::object();
  item[std::string(TableConstants::TABLE_CONTENT_KEY)] = Json::array();
  return item;
}

}  // namespace

// Rows come in document order, so a tfoot written before the tbody stays before it. Only children
// and the children of sections are looked at, which keeps the rows of a nested table out of this
// grid.
std::vector<Node> TableUtils::rows() const {
  std::vector<Node> out;
  for (const auto& child : table_selector_.element_children()) {
    if (named(child, "tr")) {
      if (has_cell_below(child.raw())) out.push_back(child);
    } else if (named(child, "tbody") || named(child, "thead") || named(child, "tfoot")) {
      for (const auto& row : child.element_children())
        if (named(row, "tr") && has_cell_below(row.raw())) out.push_back(row);
    }
  }
  return out;
}

// The parts are joined with nothing between them, so a text "a" followed by a bold "b" gives "ab".
// White space is reduced after joining, because a run may begin in one child and end in the next.
std::string TableUtils::cell_text(const Node& cell) {
  std::string raw;
  for (const auto& child : cell.text_and_element_children()) {
    if (named(child, "table")) raw += StringUtils::clean_text(strip_space(child.get()));
    else raw += text_content(child);
  }
  return StringUtils::clean_text(raw);
}

// Works in two passes: the first collects the cells of each row and counts them, the second makes
// their texts and hands them with the span attributes to SpanGrid::layout, which also fills in
// colcount_.
Grid TableUtils::extract_table() {
  colcount_ = 0;
  std::vector<std::string> texts_storage;
  const std::vector<Node> table_rows = rows();
  std::vector<std::vector<Node>> row_cells;
  size_t cell_count = 0;
  for (const auto& row : table_rows) {
    row_cells.push_back(cells_of(row));
    cell_count += row_cells.back().size();
  }
  // rows_in holds pointers to the strings in texts_storage. Room for every cell must be reserved
  // first, since a reallocation during push_back would leave the earlier pointers dangling.
  texts_storage.reserve(cell_count);
  std::vector<std::vector<SpanCell>> rows_in;
  for (const auto& cells : row_cells) {
    auto& out = rows_in.emplace_back();
    for (const auto& cell : cells) {
      texts_storage.push_back(cell_text(cell));
      // The pointer stays good until texts_storage goes at the end of this function, which covers
      // the call to layout.
      out.push_back({&texts_storage.back(), cell.attribute("rowspan"), cell.attribute("colspan")});
    }
  }
  return SpanGrid::layout(rows_in, kLoggerName, &colcount_);
}

// The section decides first: a row in a thead is a header even when it is made of td cells. For
// any other parent, tbody or the table itself included, the cells decide.
std::string TableUtils::get_row_type(const Node& row) {
  const xmlNode* parent = row.raw() ? row.raw()->parent : nullptr;
  if (parent && parent->type == XML_ELEMENT_NODE) {
    const std::string_view name(reinterpret_cast<const char*>(parent->name));
    // This and the next test compare only the start of the parent's name.
    if (name.rfind("thead", 0) == 0) return std::string(TableConstants::HEADER);
    if (name.rfind("tfoot", 0) == 0) return std::string(TableConstants::FOOTER);
  }
  // Every td or th below the row, nested tables included, must be a th.
  xmlNode* root = row.raw();
  xmlNode* node = root ? root->children : nullptr;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name(reinterpret_cast<const char*>(node->name));
      // One td settles it. A row of th cells becomes a body row as soon as a table nested in one
      // of them holds a td.
      if (name == "td") return std::string(TableConstants::BODY);
      if (node->children) {
        node = node->children;
        continue;
      }
    }
    while (node && node != root && !node->next) node = node->parent;
    if (!node || node == root) break;
    node = node->next;
  }
  // Reached when no td was met, so a null row or a row without cells is a header too. The rows
  // given by rows() hold at least one td or th.
  return std::string(TableConstants::HEADER);
}

// Walks the table again through rows(), the same choice extract_table makes, so the list lines up
// with the grid.
std::vector<std::string> TableUtils::extract_table_row_type() const {
  std::vector<std::string> types;
  for (const auto& row : rows()) types.push_back(get_row_type(row));
  return types;
}

// Rows may differ in length; the result is as long as the longest. The rows ["a", "bcd"] and
// ["ef"] give [2, 3].
std::vector<size_t> TableUtils::extract_max_char_count(const Grid& table) {
  std::vector<size_t> widths;
  for (const auto& row : table)
    for (size_t i = 0; i < row.size(); ++i) {
      const size_t length = base::code_points(row[i]);
      // The index grows by one from 0, so when it is past the end it equals the size and push_back
      // puts the width in its right place.
      if (i >= widths.size()) widths.push_back(length);
      else widths[i] = std::max(widths[i], length);
    }
  return widths;
}

Json TableUtils::get_table() {
  // Handlers are tried from the top, so TableSizeError leaves through the first one before the
  // general one can turn a failure into the empty item.
  try {
    Grid grid = extract_table();
    const std::vector<std::string> types = extract_table_row_type();
    const std::vector<size_t> widths = extract_max_char_count(grid);
    Json item = Json::object();
    Json meta = Json::object();
    meta[std::string(TableConstants::TABLE_ROW_TYPE_KEY)] = types;
    meta[std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)] = widths;
    item[std::string(TableConstants::TABLE_META_KEY)] = std::move(meta);
    // The grid is moved away here, so the widths have to be measured before this point.
    item[std::string(TableConstants::TABLE_CONTENT_KEY)] = std::move(grid);
    return item;
  } catch (const TableSizeError&) {
    // A table past the grid limits is refused, not dropped.
    throw;
  } catch (const std::exception& error) {
    platform::logging::LoggerManager().get_logger(kLoggerName).warning("Error in get_table: %s", std::string(error.what()));
    return empty_item();
  }
}

// A null col_size becomes an empty width list; counted widths are changed to the signed type that
// pipe_table_row takes.
std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<size_t>* col_size) {
  return sorvane::utils::pipe_table_row(row, col_size ? sorvane::utils::signed_widths(*col_size) : std::vector<std::int64_t>{});
}

std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>* col_size) {
  return sorvane::utils::pipe_table_row(row, col_size ? *col_size : std::vector<std::int64_t>{});
}

std::string TableUtils::print_table_separator(const std::vector<size_t>& row) {
  return sorvane::utils::pipe_table_separator(sorvane::utils::signed_widths(row));
}

std::string TableUtils::print_table_separator(const std::vector<std::int64_t>& row) {
  return sorvane::utils::pipe_table_separator(row);
}

namespace {

constexpr const char* kConvert = "convert_to_texts: ";

// The value at `key` of a dictionary of the item; KeyError when it is missing.
const Json& required_key(const Json& object, std::string_view key, std::string_view what) {
  if (!object.is_object())
    throw TypeError(kConvert + std::string(what) + " must be a dict, not " + host_type_name(object));
  const auto found = object.find(std::string(key));
  if (found == object.end()) throw KeyError(std::string(key));
  // The reference points into the object passed in, so the item must outlive every use of it.
  return *found;
}

const Json& list_value(const Json& value, std::string_view what) {
  if (!value.is_array()) throw TypeError(kConvert + std::string(what) + " must be a list, not " + host_type_name(value));
  return value;
}

// A column width as the item gives it: any integer, a bool counting as 0 or 1. Values beyond 64
// bits are held at the ends of the 64-bit range, where any use of them passes the text limit.
std::int64_t width_of(const Json& value, size_t index) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    // Compared before the cast, because a number above INT64_MAX would come out negative: 2^63 is
    // held at INT64_MAX instead.
    return number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // For an integer too large for 64 bits only the sign matters: a leading minus picks the lower
  // end, anything else the upper.
  if (is_big_integer(value)) return big_integer_digits(value).rfind('-', 0) == 0 ? INT64_MIN : INT64_MAX;
  throw TypeError(kConvert + std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN) + "[" + std::to_string(index) +
                  "] must be an int, not " + host_type_name(value));
}

// The lines of a table item, written to `out` (which counts them or builds them). A width below
// a text's length pads nothing, and a separator run of a width below -2 is empty.
class ItemRenderer {
 public:
  // The grid and the types are kept by reference and must outlive the renderer. The widths are its
  // own copy, because labels() may widen them.
  ItemRenderer(const Json& grid, const std::vector<std::string>& types, std::vector<std::int64_t> widths)
      : grid_(grid), types_(types), widths_(std::move(widths)) {}

  // One pass over the row types. With header, body, footer, header, body the first text gets row
  // 0, a separator, row 1 and row 2, and the second gets row 3, a separator and row 4. An empty
  // type list still closes one text, which is empty.
  template <class Out>
  void render(Out& out) {
    // Footer rows wait here until their block ends, so a footer that stands before the body rows
    // in the grid is still written after them.
    std::vector<size_t> footers;
    const auto close_footers = [&] {
      for (const size_t footer : footers) row(out, footer);
      // Each footer row closes only the text of its own block.
      footers.clear();
    };
    for (size_t idx = 0; idx < types_.size(); ++idx) {
      const std::string& type = types_[idx];
      // A table that does not start with a header gets a made-up label row and its separator, so
      // that its text still opens with a heading.
      if (idx == 0 && type != TableConstants::HEADER) labels(out);
      if (idx > 0 && type == TableConstants::HEADER && types_[idx - 1] != TableConstants::HEADER) {
        close_footers();
        out.end_text();
      }
      // The separator comes only at the change from header to body or footer, so several header
      // rows in sequence share one, below the last of them.
      if (idx > 0 && (type == TableConstants::BODY || type == TableConstants::FOOTER) &&
          types_[idx - 1] == TableConstants::HEADER)
        separator(out);
      if (type == TableConstants::FOOTER) footers.push_back(idx);
      else row(out, idx);
    }
    close_footers();
    out.end_text();
  }

 private:
  const Json& grid_row(size_t idx) const {
    // The index is in range because convert_to_texts has refused a grid with fewer rows than
    // types.
    const Json& row = grid_[idx];
    if (!row.is_array())
      throw TypeError(kConvert + std::string("row ") + std::to_string(idx) + " of " +
                      std::string(TableConstants::TABLE_CONTENT_KEY) + " must be a list, not " + host_type_name(row));
    // Every cell is checked before the row is written, which lets row() take string references
    // without a test of its own.
    for (size_t i = 0; i < row.size(); ++i)
      if (!row[i].is_string())
        throw TypeError(kConvert + std::string("cell ") + std::to_string(i) + " of row " + std::to_string(idx) + " of " +
                        std::string(TableConstants::TABLE_CONTENT_KEY) + " must be a str, not " +
                        host_type_name(row[i]));
    return row;
  }

  // Writes one blank on each side of a text and the fill after it. The text "ab" in a column of
  // width 4 gets two fill blanks, six characters between the bars in all. Columns without a width
  // are not padded.
  template <class Out>
  void cells(Out& out, size_t count, const auto& text_at) {
    out.text("|");
    for (size_t i = 0; i < count; ++i) {
      if (i) out.text("|");
      out.text(" ");
      const std::string_view text = text_at(i);
      out.text(text);
      if (i < widths_.size() && widths_[i] > 0) {
        // Counted in code points, as extract_max_char_count does; byte lengths would leave columns
        // with non-ASCII text too narrow. The subtraction is unsigned and relies on the comparison
        // before it.
        const std::uint64_t length = base::code_points(text);
        const auto width = static_cast<std::uint64_t>(widths_[i]);
        if (length < width) out.fill(' ', width - length);
      }
      out.text(" ");
    }
    out.text("|\n");
  }

  template <class Out>
  void row(Out& out, size_t idx) {
    const Json& row = grid_row(idx);
    cells(out, row.size(), [&](size_t i) -> std::string_view { return row[i].get_ref<const std::string&>(); });
  }

  template <class Out>
  void labels(Out& out) {
    // The number of labels follows the first row, and each one needs a width. A width of 3 under
    // "Data 1" grows to 6; as this happens before any row is written, the rows and separators
    // below use the wider column as well.
    if (label_texts_.empty()) {
      const size_t count = grid_row(0).size();
      for (size_t i = 0; i < count; ++i) {
        label_texts_.push_back("Data " + std::to_string(i + 1));
        if (i >= widths_.size()) throw IndexError("list index out of range");
        widths_[i] = std::max(widths_[i], static_cast<std::int64_t>(label_texts_.back().size()));
      }
    }
    cells(out, label_texts_.size(), [&](size_t i) -> std::string_view { return label_texts_[i]; });
    separator(out);
  }

  template <class Out>
  void separator(Out& out) {
    out.text("|");
    for (size_t i = 0; i < widths_.size(); ++i) {
      if (i) out.text("|");
      const std::int64_t width = widths_[i];
      // The two extra dashes stand for the blanks around a text, so width 4 gives six dashes. A
      // negative width wraps in the unsigned cast and the addition brings it back: -1 gives one
      // dash, -2 none.
      if (width >= -2) out.fill('-', static_cast<std::uint64_t>(width) + 2);
    }
    out.text("|\n");
  }

  const Json& grid_;
  const std::vector<std::string>& types_;
  std::vector<std::int64_t> widths_;
  std::vector<std::string> label_texts_;
};

// Counts the bytes of the texts, held at the largest 64-bit number.
struct TextSize {
  std::uint64_t bytes = 0;
  // The test comes before the addition, so the sum cannot wrap. Two separator runs of INT64_MAX +
  // 2 dashes add up to 2^64 + 2, which would otherwise come out as 2.
  void add(std::uint64_t count) { bytes = count > UINT64_MAX - bytes ? UINT64_MAX : bytes + count; }
  void text(std::string_view text) { add(text.size()); }
  void fill(char, std::uint64_t count) { add(count); }
  void end_text() {}
};

// There is always one open text at the back; end_text closes it by opening the next, which leaves
// an empty one after the last.
struct TextBuilder {
  std::vector<std::string> texts{std::string()};
  void text(std::string_view text) { texts.back() += text; }
  void fill(char c, std::uint64_t count) { texts.back().append(static_cast<size_t>(count), c); }
  void end_text() { texts.emplace_back(); }
};

}  // namespace

// The shape of the item is checked from the outside in, so a wrong type or a missing key is
// reported by name before rendering starts.
std::vector<std::string> TableUtils::convert_to_texts(const Json& table) {
  const Json& grid = list_value(required_key(table, TableConstants::TABLE_CONTENT_KEY, "the table item"),
                                TableConstants::TABLE_CONTENT_KEY);
  const Json& meta = required_key(table, TableConstants::TABLE_META_KEY, "the table item");
  const Json& type_list = list_value(required_key(meta, TableConstants::TABLE_ROW_TYPE_KEY, TableConstants::TABLE_META_KEY),
                                     TableConstants::TABLE_ROW_TYPE_KEY);
  const Json& width_list =
      list_value(required_key(meta, TableConstants::MAX_CHAR_COUNT_PER_COLUMN, TableConstants::TABLE_META_KEY),
                 TableConstants::MAX_CHAR_COUNT_PER_COLUMN);
  std::vector<std::string> types;
  types.reserve(type_list.size());
  for (size_t i = 0; i < type_list.size(); ++i) {
    if (!type_list[i].is_string())
      throw TypeError(kConvert + std::string(TableConstants::TABLE_ROW_TYPE_KEY) + "[" + std::to_string(i) +
                      "] must be a str, not " + host_type_name(type_list[i]));
    types.push_back(type_list[i].get<std::string>());
  }
  // A copy: the caller's width list stays as it is.
  std::vector<std::int64_t> widths;
  widths.reserve(width_list.size());
  for (size_t i = 0; i < width_list.size(); ++i) widths.push_back(width_of(width_list[i], i));
  // The renderer indexes the grid by position in the type list, so a shorter grid is refused. Grid
  // rows beyond the last type are left out of the texts.
  if (grid.size() < types.size()) throw IndexError("list index out of range");

  // Every cell is padded to its column's width on every row: the size is known, and checked,
  // before any text is made.
  TextSize size;
  // Both passes must start from the same widths, since each renderer widens its own copy for the
  // labels. This one therefore gets a copy, and only the second may take the vector.
  ItemRenderer(grid, types, widths).render(size);
  platform::dataframe::check_table_text_size(size.bytes, platform::dataframe::kMaxTableTextBytes);
  TextBuilder builder;
  ItemRenderer(grid, types, std::move(widths)).render(builder);
  builder.texts.pop_back();  // the empty text opened after the last one
  // A member of a local object is not moved by a plain return; without std::move all the texts
  // would be copied.
  return std::move(builder.texts);
}

}  // namespace sorvane::loader::html::utils
