#pragma once
// The nested content tree in a compact form: one list of nodes in document order, each node's
// descendants right after it, and the texts of all nodes in one buffer. A large page's tree is
// a few allocations instead of several per node, and it is written out in another form (JSON,
// or host values) by a walk in order.
//
// Tag and class names recur across a page: each distinct one is kept once, under a number, so
// that a writer makes one value per name and finds it again by that number.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace sorvane::loader::html::nested {

class NestedTree {
 public:
  enum class Kind : std::uint8_t {
    Element,  // {"tag", ["href"], "class", "content": [children]}
    Text,     // {"tag": "text", "content": text}
    Leaf,     // a base element's whole dictionary
  };

  struct Node {
    Kind kind = Kind::Element;
    bool has_tag = false;
    bool has_href = false;
    bool has_class = false;
    std::uint32_t tag = 0;       // a name's number
    std::uint32_t class_ = 0;    // a name's number
    std::uint32_t href_size = 0;
    std::uint32_t text_size = 0;
    std::uint32_t children = 0;  // an element's direct children
    std::size_t href = 0;        // offsets into the text buffer
    std::size_t text = 0;
    std::size_t leaf = 0;        // index of a Leaf's dictionary
    std::size_t end = 0;         // one past the node's last descendant
  };

  NestedTree() = default;
  // Moved, never copied: the name numbers view into the names' own strings, which a move keeps
  // where they are and a copy would not.
  NestedTree(NestedTree&&) = default;
  NestedTree& operator=(NestedTree&&) = default;
  NestedTree(const NestedTree&) = delete;
  NestedTree& operator=(const NestedTree&) = delete;

  // Appends an element node; its children follow until close_element(index) is called with
  // the index this returned. Elements close in the reverse order they opened.
  std::size_t open_element(std::optional<std::string_view> tag, const std::optional<std::string>& href,
                           const std::optional<std::string>& class_);
  void close_element(std::size_t index);
  void add_text(std::string_view text);
  void add_leaf(Json leaf);

  // Makes room at once for the tree of the page `html`: a node for each '<' of the page (a tag
  // opens and closes with one each, and a text lies between two tags), which a tree seldom
  // outgrows, and as much text as the page holds. Room that stays unused is address space the
  // system never backs with memory, while growing step by step copies the nodes each time into
  // fresh pages. Only a hint: room the system refuses is left to be made as the tree grows.
  void reserve_for(std::string_view html);

  const std::vector<Node>& nodes() const { return nodes_; }
  bool empty() const { return nodes_.empty(); }
  std::string_view tag(const Node& node) const { return names_[node.tag]; }
  std::string_view href(const Node& node) const { return view(node.href, node.href_size); }
  std::string_view class_(const Node& node) const { return names_[node.class_]; }
  std::string_view text(const Node& node) const { return view(node.text, node.text_size); }
  const Json& leaf(const Node& node) const { return leaves_[node.leaf]; }
  // The distinct tag and class names; a node's `tag` and `class_` are positions in them.
  std::size_t name_count() const { return names_.size(); }
  std::string_view name(std::size_t number) const { return names_[number]; }

  // The nodes from `first` up to `last` (siblings and their descendants) as a JSON list of
  // dictionaries; the whole tree without arguments.
  Json to_json() const { return to_json(0, nodes_.size()); }
  Json to_json(std::size_t first, std::size_t last) const;

 private:
  std::size_t store(std::string_view text, std::uint32_t& size);
  std::uint32_t name_number(std::string_view name);
  void count_child();
  std::string_view view(std::size_t offset, std::uint32_t size) const {
    return std::string_view(texts_).substr(offset, size);
  }

  std::vector<Node> nodes_;
  std::vector<Json> leaves_;
  std::string texts_;
  std::deque<std::string> names_;  // a deque: the numbers' keys view into its strings
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
  std::vector<std::size_t> open_;  // the elements not closed yet, innermost last
};

}  // namespace sorvane::loader::html::nested
