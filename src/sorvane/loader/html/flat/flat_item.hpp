#pragma once
// A flat item of the flat HTML loader's walk: an element (text, structure, metadata) whose tag
// path is kept innermost first beside the metadata, so that each enclosing element adds its
// name in constant time, and whose table cells (for a row element) stay items until the table
// is built. The metadata holds the keys "html_tags" and "row_item" at their places; their
// values are written when the item leaves the walk.
//
// Every item of a page starts from the page's head metadata, and a merged element keeps the
// head's keys in front with the head's values. Copying those keys into every item and again at
// every merge step was most of the walk's work, so an item made on a head the walk never
// writes to refers to it instead (`shared_head`): its `metadata` then holds only the keys after
// the head's. The head must outlive the item, or the item be written out first.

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
  // The head keys first (unless shared), then the item's own keys. Null until a key is set, which
  // most items of a page never get: null reads as an empty mapping.
  Json metadata;
  const Json* shared_head = nullptr;  // the head whose keys lead the metadata, not copied into it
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

  // A new item on the head metadata: shared when the head can be (see can_share), else a copy.
  static FlatItem from_head(std::string text, const Json& head);
  // A new item on a copy of the head metadata.
  static FlatItem on_copy(std::string text, const Json& head);
  // Whether items may refer to `head` instead of copying it: it is a mapping that holds none of
  // the keys the walk sets, reads from items or removes (a caller's metadata may hold any).
  static bool can_share(const Json& head);
  // While it lives, can_share answers for `head` from what it found once: a walk asks for every
  // item it makes, and its head does not change until the walk ends. Scopes nest per thread.
  class HeadScope {
   public:
    explicit HeadScope(const Json& head);
    ~HeadScope();
    HeadScope(const HeadScope&) = delete;
    HeadScope& operator=(const HeadScope&) = delete;

   private:
    const Json* previous_head_;
    bool previous_answer_;
  };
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
  void set(const std::string& key, Json value);
  // Copies a shared head into the metadata, so that the metadata holds every key.
  void unshare_head();

  // The "media" list, or null when absent or not a list.
  const Json* media() const;
  // The metadata with the head's keys in front, "html_tags" and "row_item" as kept in the walk.
  Json with_head() const;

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
