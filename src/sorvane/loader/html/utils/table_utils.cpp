#include "sorvane/loader/html/utils/table_utils.hpp"

#include <libxml/tree.h>

#include <algorithm>

#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::utils {

using platform::html::Node;
using sorvane::utils::TableConstants;

namespace {

constexpr const char* kLoggerName = "sorvane.loader.html.utils.table_utils";

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  return count;
}

bool named(const Node& node, std::string_view name) {
  const auto tag = node.name();
  return tag && *tag == name;
}

// Whether a td or th element lies anywhere below the node (without recursion).
bool has_cell_below(xmlNode* root) {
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
    if (!node || node == root) break;
    node = node->next;
  }
  return false;
}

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

std::string TableUtils::cell_text(const Node& cell) {
  std::string raw;
  for (const auto& child : cell.text_and_element_children()) {
    if (named(child, "table")) raw += StringUtils::clean_text(strip_space(child.get()));
    else raw += text_content(child);
  }
  return StringUtils::clean_text(raw);
}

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
  texts_storage.reserve(cell_count);
  std::vector<std::vector<SpanCell>> rows_in;
  for (const auto& cells : row_cells) {
    auto& out = rows_in.emplace_back();
    for (const auto& cell : cells) {
      texts_storage.push_back(cell_text(cell));
      out.push_back({&texts_storage.back(), cell.attribute("rowspan"), cell.attribute("colspan")});
    }
  }
  return SpanGrid::layout(rows_in, kLoggerName, &colcount_);
}

std::string TableUtils::get_row_type(const Node& row) {
  const xmlNode* parent = row.raw() ? row.raw()->parent : nullptr;
  if (parent && parent->type == XML_ELEMENT_NODE) {
    const std::string_view name(reinterpret_cast<const char*>(parent->name));
    if (name.rfind("thead", 0) == 0) return std::string(TableConstants::HEADER);
    if (name.rfind("tfoot", 0) == 0) return std::string(TableConstants::FOOTER);
  }
  // Every td or th below the row, nested tables included, must be a th.
  xmlNode* root = row.raw();
  xmlNode* node = root ? root->children : nullptr;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name(reinterpret_cast<const char*>(node->name));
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
  return std::string(TableConstants::HEADER);
}

std::vector<std::string> TableUtils::extract_table_row_type() const {
  std::vector<std::string> types;
  for (const auto& row : rows()) types.push_back(get_row_type(row));
  return types;
}

std::vector<size_t> TableUtils::extract_max_char_count(const Grid& table) {
  std::vector<size_t> widths;
  for (const auto& row : table)
    for (size_t i = 0; i < row.size(); ++i) {
      const size_t length = code_points(row[i]);
      if (i >= widths.size()) widths.push_back(length);
      else widths[i] = std::max(widths[i], length);
    }
  return widths;
}

Json TableUtils::get_table() {
  try {
    Grid grid = extract_table();
    const std::vector<std::string> types = extract_table_row_type();
    const std::vector<size_t> widths = extract_max_char_count(grid);
    Json item = Json::object();
    Json meta = Json::object();
    meta[std::string(TableConstants::TABLE_ROW_TYPE_KEY)] = types;
    meta[std::string(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)] = widths;
    item[std::string(TableConstants::TABLE_META_KEY)] = std::move(meta);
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

std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<size_t>* col_size) {
  std::string out = "|";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += '|';
    out += ' ';
    out += row[i];
    if (col_size && i < col_size->size()) {
      const size_t length = code_points(row[i]);
      if (length < (*col_size)[i]) out.append((*col_size)[i] - length, ' ');
    }
    out += ' ';
  }
  out += "|\n";
  return out;
}

std::string TableUtils::print_table_separator(const std::vector<size_t>& row) {
  std::string out = "|";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += '|';
    out.append(row[i] + 2, '-');
  }
  out += "|\n";
  return out;
}

std::vector<std::string> TableUtils::convert_to_texts(const Json& table) {
  const auto required = [](const Json& object, std::string_view key) -> const Json& {
    if (!object.is_object() || !object.contains(std::string(key))) throw KeyError(std::string(key));
    return object[std::string(key)];
  };
  const Json& meta = required(table, TableConstants::TABLE_META_KEY);
  const Grid grid = required(table, TableConstants::TABLE_CONTENT_KEY).get<Grid>();
  const std::vector<std::string> types = required(meta, TableConstants::TABLE_ROW_TYPE_KEY).get<std::vector<std::string>>();
  // A copy: the caller's width list stays as it is.
  std::vector<size_t> widths = required(meta, TableConstants::MAX_CHAR_COUNT_PER_COLUMN).get<std::vector<size_t>>();
  if (grid.size() < types.size()) throw IndexError("list index out of range");

  std::vector<std::string> texts;
  std::vector<const std::vector<std::string>*> footers;
  std::string current;
  const auto close_footers = [&] {
    for (const auto* footer : footers) current += print_row(*footer, &widths);
    // Each footer row closes only the text of its own block.
    footers.clear();
  };
  for (size_t idx = 0; idx < types.size(); ++idx) {
    const std::string& type = types[idx];
    if (idx == 0 && type != TableConstants::HEADER) {
      std::vector<std::string> labels;
      for (size_t i = 0; i < grid[0].size(); ++i) {
        labels.push_back("Data " + std::to_string(i + 1));
        if (i >= widths.size()) throw IndexError("list index out of range");
        widths[i] = std::max(widths[i], labels.back().size());
      }
      current += print_row(labels, &widths);
      current += print_table_separator(widths);
    }
    if (idx > 0 && type == TableConstants::HEADER && types[idx - 1] != TableConstants::HEADER) {
      close_footers();
      texts.push_back(std::move(current));
      current.clear();
    }
    if (idx > 0 && (type == TableConstants::BODY || type == TableConstants::FOOTER) &&
        types[idx - 1] == TableConstants::HEADER)
      current += print_table_separator(widths);
    if (type == TableConstants::FOOTER) footers.push_back(&grid[idx]);
    else current += print_row(grid[idx], &widths);
  }
  close_footers();
  texts.push_back(std::move(current));
  return texts;
}

}  // namespace sorvane::loader::html::utils
