#pragma once
// A flat item of the flat HTML loader's walk: an element (text, structure, metadata) whose tag
// path is kept innermost first beside the metadata, so that each enclosing element adds its
// name in constant time, and whose table cells (for a row element) stay items until the table
// is built. The metadata holds the keys "html_tags" and "row_item" at their places; their
// values are written when the item leaves the walk.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::flat {

struct FlatItem {
  std::string text;
  std::string structure = std::string(model::UNCATEGORIZED_TEXT);
  Json metadata = Json::object();  // the head keys first, then the item's own keys
  std::vector<std::string> tags;   // the tag path, innermost first
  bool has_tags = false;
  std::vector<FlatItem> cells;     // a row element's cells
  bool has_cells = false;
  // The text holds a rendered table (a table element, or an element merged from one).
  bool holds_table = false;
  // The item is page content that a layout table passed on (see the merger's table handlers).
  bool page_content = false;
  // Where a caller's item came from in the caller's list (npos for an item made here); a
  // caller that hands in its own elements finds them again among the results by it.
  size_t origin = static_cast<size_t>(-1);

  // A new item on a copy of the head metadata.
  static FlatItem from_head(std::string text, const Json& head);
  // An item from an element dictionary ({"text", "structure", "metadata"}): its "html_tags" the
  // tag path, the element dictionaries of its "row_item" its cells.
  static FlatItem from_dict(const Json& element);

  bool path_empty() const { return !has_tags || tags.empty(); }
  // The innermost tag, or null for an empty path.
  const std::string* last_tag() const { return path_empty() ? nullptr : &tags.front(); }
  bool path_contains(std::string_view tag) const {
    return has_tags && std::find(tags.begin(), tags.end(), tag) != tags.end();
  }
  // Gives the item a path (empty) unless it has one; a new key goes last in the metadata.
  void ensure_path();
  // Puts `tag` in front of the path.
  void prepend_tag(std::string tag) {
    ensure_path();
    tags.push_back(std::move(tag));
  }
  // Replaces the path by the one tag.
  void set_path(std::string tag);
  // Replaces the cells of a row element.
  void set_cells(std::vector<FlatItem> row_cells);
  // Sets a metadata key: in place when present, else last.
  void set(const std::string& key, Json value) { metadata[key] = std::move(value); }

  // The "media" list, or null when absent or not a list.
  const Json* media() const;

  // The value of "html_tags" / "row_item" as the walk's output shows them.
  Json path_json() const;
  Json cells_json() const;
  // The metadata with every key written out.
  Json full_metadata() const&;
  Json full_metadata() &&;
  // {"text", "structure", "metadata"}.
  Json to_dict() &&;

  bool operator==(const FlatItem& other) const;
};

}  // namespace sorvane::loader::html::flat
