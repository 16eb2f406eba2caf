/*
 * Builds the nested tree as one flat list of nodes and writes a range of it out as JSON. Adding a
 * node counts it as a child of the innermost open element, and closing an element records where
 * its descendants end. to_json finds the nesting from those ends alone, so the elements of the
 * range must be closed before it runs.
 */
#include "sorvane/loader/html/nested/nested_tree.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::nested {

using sorvane::utils::ContentDataKeys;
using sorvane::utils::HTMLTags;

// Gives back an offset and not a view, because the buffer may move when later texts are appended.
// The size is checked first, so a refused text leaves the buffer unchanged.
std::size_t NestedTree::store(std::string_view text, std::uint32_t& size) {
  // One text of 4 GiB or more cannot come from a page the loaders accept; refuse it rather
  // than cut it short.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too long for the tree");
  const std::size_t offset = texts_.size();
  texts_.append(text);
  size = static_cast<std::uint32_t>(text.size());
  return offset;
}

std::uint32_t NestedTree::name_number(std::string_view name) {
  if (const auto it = numbers_.find(name); it != numbers_.end()) return it->second;
  if (names_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many names for the tree");
  const auto number = static_cast<std::uint32_t>(names_.size());
  // The key must view the string kept in names_, not the caller's text, which may be gone later.
  // The names div, p, div get the numbers 0, 1, 0.
  numbers_.emplace(names_.emplace_back(name), number);
  return number;
}

void NestedTree::reserve_for(std::string_view html) {
  // A page of little but '<' makes few nodes: no more than one per 8 bytes is reserved.
  const auto tags = static_cast<std::size_t>(std::count(html.begin(), html.end(), '<'));
  try {
    // A page of 800 bytes with 60 '<' gets room for 61 nodes; with 500 of them it gets 101.
    nodes_.reserve(std::min(tags, html.size() / 8) + 1);
    texts_.reserve(html.size());
  } catch (const std::bad_alloc&) {
  }
}

void NestedTree::count_child() {
  if (!open_.empty()) ++nodes_[open_.back()].children;
}

std::size_t NestedTree::open_element(std::optional<std::string_view> tag, const std::optional<std::string>& href,
                                     const std::optional<std::string>& class_) {
  // Counted before the new element goes onto open_, or it would count as its own child.
  count_child();
  Node node;
  node.kind = Kind::Element;
  if (tag) node.has_tag = true, node.tag = name_number(*tag);
  if (href) node.has_href = true, node.href = store(*href, node.href_size);
  // The attribute's whole text is one name, so the class "a b" takes one number, not two.
  if (class_) node.has_class = true, node.class_ = name_number(*class_);
  nodes_.push_back(node);
  open_.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

void NestedTree::close_element(std::size_t index) {
  // Elements close innermost first; an element closed out of that order closes those inside it.
  while (!open_.empty() && open_.back() >= index) open_.pop_back();
  // For a body (0) holding a paragraph (1) with one text (2), closing the paragraph and then the
  // body sets both ends to 3. An element without children ends at its own index plus one.
  nodes_[index].end = nodes_.size();
}

void NestedTree::add_text(std::string_view text) {
  count_child();
  Node node;
  node.kind = Kind::Text;
  node.text = store(text, node.text_size);
  // The node is not in the list yet, so its own index is the current size and its end is one more.
  node.end = nodes_.size() + 1;
  nodes_.push_back(node);
}

void NestedTree::add_leaf(Json leaf) {
  count_child();
  Node node;
  node.kind = Kind::Leaf;
  node.leaf = leaves_.size();
  leaves_.push_back(std::move(leaf));
  node.end = nodes_.size() + 1;
  nodes_.push_back(node);
}

Json NestedTree::to_json(std::size_t first, std::size_t last) const {
  static const std::string kTag(ContentDataKeys::TAG);
  static const std::string kHref(ContentDataKeys::HREF);
  static const std::string kClass(ContentDataKeys::CLASS);
  static const std::string kContent(ContentDataKeys::CONTENT);
  struct Open {
    Json* content;
    std::size_t end;
  };
  Json out = Json::array();
  // Without recursion: a page may nest as deep as the parser lets it.
  std::vector<Open> open{{&out, last}};
  for (std::size_t i = first; i < last; ++i) {
    while (i >= open.back().end) open.pop_back();
    Json& content = *open.back().content;
    const Node& node = nodes_[i];
    if (node.kind == Kind::Text) {
      Json text = Json::object();
      text[kTag] = std::string(HTMLTags::TEXT);
      text[kContent] = std::string(this->text(node));
      content.push_back(std::move(text));
    } else if (node.kind == Kind::Leaf) {
      content.push_back(leaves_[node.leaf]);
    } else {
      Json element = Json::object();
      element[kTag] = node.has_tag ? Json(std::string(tag(node))) : Json();
      if (node.has_href) element[kHref] = std::string(href(node));
      element[kClass] = node.has_class ? Json(std::string(class_(node))) : Json();
      element[kContent] = Json::array();
      content.push_back(std::move(element));
      // The pointer stays good while the element is open: its parent's list grows again only at a
      // node past this element's end, and by then this entry has been popped.
      open.push_back({&content.back()[kContent], node.end});
    }
  }
  return out;
}

}  // namespace sorvane::loader::html::nested
