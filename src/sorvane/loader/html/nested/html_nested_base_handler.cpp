/*
 * Turns parsed HTML nodes into a tree of open elements and leaves, with a stack of frames in place
 * of recursion. walk_element_content asks is_base_element about each node it reaches: a leaf goes
 * through add_base_element, which adds text directly and takes other leaves from
 * handle_base_element and handle_by_tag, while any other node is opened in the tree and gets a
 * frame for its children. An element is closed when its frame has no children left, so whatever is
 * added in between belongs to it. A failure is wrapped with one prefix for each level it passed.
 */
#include "sorvane/loader/html/nested/html_nested_base_handler.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "sorvane/loader/html/exception/html_load_exception.hpp"
#include "sorvane/loader/html/nested/dictionary_utils.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"
#include "sorvane/loader/html/utils/table_utils.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::nested {

using platform::html::Node;
using sorvane::utils::ContentDataKeys;
using sorvane::utils::HTMLTags;
using utils::RemovedComponents;

namespace {

// Elements taken whole as leaves. Each name needs a branch in handle_by_tag, since a null from
// there drops the element and its content.
constexpr std::array<std::string_view, 9> kBaseTags = {HTMLTags::TABLE, HTMLTags::BR,    HTMLTags::IMG,
                                                       HTMLTags::INPUT, HTMLTags::SVG,   HTMLTags::AUDIO,
                                                       HTMLTags::VIDEO, HTMLTags::IFRAME, HTMLTags::EMBED};
const std::string kTag(ContentDataKeys::TAG);
const std::string kContent(ContentDataKeys::CONTENT);
const std::string kSrc(ContentDataKeys::SRC);
const std::string kClass(ContentDataKeys::CLASS);

// A missing attribute becomes null, which add_or_skip_value leaves out; an empty one stays as
// empty text.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json tag_node(std::string_view tag) {
  Json node = Json::object();
  node[kTag] = std::string(tag);
  return node;
}

// An image with a missing or empty src gives null and so no leaf, even when it has an alt text.
Json handle_img(const Node& node) {
  Json out = tag_node(HTMLTags::IMG);
  DictionaryUtils::add_or_skip_value(out, std::string(ContentDataKeys::ALT), optional_text(node.attribute(ContentDataKeys::ALT)));
  const auto src = node.attribute(ContentDataKeys::SRC);
  if (!src || src->empty()) return nullptr;
  out[kSrc] = *src;
  return out;
}

}  // namespace

// Only the first child counts, and it needs both a src and a type that are not empty; later
// children are not tried.
Json handle_source(const std::vector<Node>& children) {
  if (children.empty()) return nullptr;
  const auto src = children.front().attribute(ContentDataKeys::SRC);
  const auto type = children.front().attribute(ContentDataKeys::TYPE);
  if (!src || src->empty() || !type || type->empty()) return nullptr;
  Json out = tag_node(HTMLTags::SOURCE);
  out[kSrc] = *src;
  out[std::string(ContentDataKeys::TYPE)] = *type;
  return out;
}

namespace {

// The element's own src wins even when it is empty, because the key is then present. Otherwise the
// src of the first child is taken, without its type.
Json handle_media(const Node& node) {
  Json out = tag_node(node.name().value_or(""));
  DictionaryUtils::add_or_skip_value(out, kSrc, optional_text(node.attribute(ContentDataKeys::SRC)));
  if (!out.contains(kSrc))
    if (const Json source = handle_source(node.element_children()); source.is_object()) out[kSrc] = source[kSrc];
  return out;
}

// Without a src the node is still made, with its tag alone, unlike an image.
Json handle_frame(const Node& node, std::string_view tag) {
  Json out = tag_node(tag);
  DictionaryUtils::add_or_skip_value(out, kSrc, optional_text(node.attribute(ContentDataKeys::SRC)));
  return out;
}

// A placeholder that is not empty goes before the value: placeholder="" with value="Go" gives
// "Go". Null comes back only when there is no value to fall back on; an empty value gives an empty
// text.
Json handle_input(const Node& node) {
  const auto placeholder = node.attribute(ContentDataKeys::PLACEHOLDER);
  const auto value = node.attribute(ContentDataKeys::VALUE);
  const std::optional<std::string> text = placeholder && !placeholder->empty() ? placeholder : value;
  if (!text) return nullptr;
  Json out = tag_node(HTMLTags::INPUT);
  out[kContent] = Json::array({create_text_dict(*text)});
  return out;
}

}  // namespace

// Null means no leaf for this element. The class is not set here but by handle_base_element.
Json handle_by_tag(const Node& node, std::string_view tag) {
  if (tag == HTMLTags::BR) {
    Json out = tag_node(HTMLTags::BR);
    out[kContent] = "\n";
    return out;
  }
  if (tag == HTMLTags::TABLE) {
    Json out = tag_node(HTMLTags::TABLE);
    out[kContent] = Json::array({utils::TableUtils(node).get_table()});
    return out;
  }
  if (tag == HTMLTags::IMG) return handle_img(node);
  if (tag == HTMLTags::AUDIO || tag == HTMLTags::VIDEO) return handle_media(node);
  if (tag == HTMLTags::IFRAME || tag == HTMLTags::EMBED) return handle_frame(node, tag);
  if (tag == HTMLTags::INPUT) return handle_input(node);
  if (tag == HTMLTags::SVG) {
    Json out = tag_node(HTMLTags::SVG);
    out[kContent] = utils::StringUtils::clean_text(node.get());
    return out;
  }
  return nullptr;
}

namespace {

// An element being walked: its node in the tree, its children and how far the walk has come.
struct Frame {
  // What opening the element returned, needed to close the same element later.
  size_t index;
  std::vector<Node> children;
  // Moved on before the child is handled, so nodes inserted at this position are the next ones
  // walked.
  size_t next = 0;
};

// The element node as get_element makes it: the tag, the href of a link when it has one, the
// class.
size_t open_element(NestedTree& tree, const Node& node) {
  const auto class_ = node.attribute(ContentDataKeys::CLASS);
  const auto tag = node.name();
  std::optional<std::string> href;
  if (tag && *tag == HTMLTags::A) href = node.attribute(ContentDataKeys::HREF);
  return tree.open_element(tag, href, class_);
}

// handle_base_element's nodes added to the tree; text nodes (most of a page) without a
// dictionary in between.
void add_base_element(NestedTree& tree, const Node& node, const RemovedComponents* removed_components) {
  // Text that clean_text leaves empty adds no leaf.
  if (!node.valid()) return;
  if (!node.name()) {
    const std::string text = utils::StringUtils::clean_text(node.get());
    if (!text.empty()) tree.add_text(text);
    return;
  }
  for (auto& leaf : handle_base_element(node, removed_components)) tree.add_leaf(std::move(leaf));
}

}  // namespace

Json create_text_dict(const std::string& message) {
  Json node = Json::object();
  node[kTag] = std::string(HTMLTags::TEXT);
  node[kContent] = message;
  return node;
}

// Removed components count as leaves too: the walk then never opens them, and handle_base_element
// returns nothing for them, which drops everything below them.
bool is_base_element(const Node& node, const RemovedComponents* removed_components) {
  if (!node.valid() || !node.is_element()) return true;
  try {
    const auto tag = node.name();
    const auto class_ = node.attribute(ContentDataKeys::CLASS);
    if (RemovedComponents::is_removed_component(tag, class_, removed_components)) return true;
    return std::find(kBaseTags.begin(), kBaseTags.end(), *tag) != kBaseTags.end();
  } catch (const std::exception&) {
    // A node whose tag or class cannot be read is not walked into.
    return true;
  }
}

// Returns an array of one node, or an empty one for nodes that are invalid, removed, without text
// or without a result by tag.
Json handle_base_element(const Node& node, const RemovedComponents* removed_components) {
  if (!node.valid()) return Json::array();
  const auto tag = node.name();
  if (!tag) {
    const std::string text = utils::StringUtils::clean_text(node.get());
    if (text.empty()) return Json::array();
    return Json::array({create_text_dict(text)});
  }
  const auto class_ = node.attribute(ContentDataKeys::CLASS);
  if (RemovedComponents::is_removed_component(tag, class_, removed_components)) return Json::array();
  Json out = handle_by_tag(node, *tag);
  if (out.is_null()) return Json::array();
  // Set even when null, so each element leaf has the class key, whereas text leaves have none.
  out[kClass] = optional_text(class_);
  return Json::array({std::move(out)});
}

Json get_element_content(const std::vector<Node>& content_selector, const RemovedComponents* removed_components) {
  return walk_element_content(content_selector, removed_components).to_json();
}

NestedTree walk_element_content(const std::vector<Node>& content_selector,
                                const RemovedComponents* removed_components, NestedTree tree) {
  std::vector<Frame> stack;
  // The node being tested or added as a leaf. It has no frame of its own, so the handler at the
  // end counts it as one more level; it is cleared once the leaf is done.
  Node failing_leaf;
  static const std::string kPrefix = "Failed to get element content: ";
  try {
    const Node first = content_selector.empty() ? Node() : content_selector.front();
    if (first.valid()) {
      failing_leaf = first;
      // A first node that is a leaf is the whole result, and the other selected nodes are not
      // walked.
      if (is_base_element(first, removed_components)) {
        add_base_element(tree, first, removed_components);
        return tree;
      }
      failing_leaf = Node();
    }
    // The root takes its tag, href and class from the first node, but the children of all selected
    // nodes are gathered under it.
    Frame root{open_element(tree, first), {}};
    for (const auto& node : content_selector)
      for (const auto& child : node.text_and_element_children()) root.children.push_back(child);
    stack.push_back(std::move(root));
    while (!stack.empty()) {
      base::poll_stop();  // a long page has many nodes
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        // Copied, because the insertion below can move the elements of the vector while the child
        // is still in use.
        const Node child = top.children[top.next++];
        failing_leaf = child;
        if (is_base_element(child, removed_components)) {
          add_base_element(tree, child, removed_components);
          failing_leaf = Node();
          // Content the parser nested inside a void element is walked right after it.
          auto nested = utils::content_nested_in_void_element(child);
          // Content nested in a removed void element is dropped along with it.
          if (!nested.empty() &&
              !RemovedComponents::is_removed_component(child.name(), child.attribute(ContentDataKeys::CLASS),
                                                       removed_components))
            top.children.insert(top.children.begin() + static_cast<std::ptrdiff_t>(top.next), nested.begin(),
                                nested.end());
          continue;
        }
        failing_leaf = Node();
        Frame frame{open_element(tree, child), child.text_and_element_children()};
        // The push can move the frames and leave `top` dangling, so nothing uses it afterwards in
        // this turn.
        stack.push_back(std::move(frame));
        continue;
      }
      tree.close_element(top.index);
      stack.pop_back();
    }
  } catch (const utils::TableSizeError&) {
    // A table past the grid limits stops the load as a plain invalid value.
    throw;
  } catch (const Interruption&) {
    // Passed on as it is, since the handler below would turn it into a load failure.
    throw;
  } catch (...) {
    // A leaf that fails with two frames open gives three prefixes; an element that fails while
    // being opened there gives two.
    std::vector<std::string> prefixes(stack.size() + (failing_leaf.valid() ? 1 : 0), kPrefix);
    throw exception::HtmlLoadException::wrap(std::move(prefixes), std::current_exception());
  }
  return tree;
}

}  // namespace sorvane::loader::html::nested
