/*
 * Converts a parsed page into its title followed by the body's merged items. load_page builds the
 * head metadata first, since the items made during the walk refer to it, and then passes the body
 * to extract_html_element. That walk keeps its own stack of open elements: leaf nodes add items to
 * the frame on top, and an element whose children are used up is merged by tag, its result joining
 * the parent's items in document order. load_from_html_string finally writes the items out as
 * dictionaries behind the title.
 */
#include "sorvane/loader/html/flat/html_flat_loader.hpp"

#include <optional>

#include "sorvane/loader/html/exception/html_load_exception.hpp"
#include "sorvane/loader/html/flat/html_flat_base_handler.hpp"
#include "sorvane/loader/html/flat/html_flat_merger.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace sorvane::loader::html::flat {

using platform::html::Node;
using utils::RemovedComponents;

namespace {

// One open element: next is the index of the first child not yet visited, and items gathers what
// the visited children produced until the element is merged.
struct Frame {
  Node node;  // the first node of the selection
  std::optional<std::string_view> tag;
  std::vector<Node> children;
  size_t next = 0;
  std::vector<FlatItem> items;
};

std::string prefix_for(const Node& node) {
  const auto name = node.name();
  const std::string tag = name && !name->empty() ? std::string(*name) : "unknown";
  return "Failed to process HTML tag <" + tag + ">: ";
}

// An empty target takes over the whole vector, which saves moving the items one by one.
void append(std::vector<FlatItem>& target, std::vector<FlatItem>&& items) {
  if (target.empty()) {
    target = std::move(items);
    return;
  }
  for (auto& item : items) target.push_back(std::move(item));
}

}  // namespace

HTMLFlatLoader::HTMLFlatLoader() : HTMLBaseLoader(&HTMLFlatLoader::load_from_html_string) {}

std::vector<FlatItem> HTMLFlatLoader::extract_html_element(const std::vector<Node>& content_selector,
                                                           const Json& html_head,
                                                           const utils::RemovedComponents* removed_components) {
  // The frames of the open elements, `depth` of them in use. A closed frame stays for the next
  // element at its depth, so its list of children is filled again rather than made anew.
  const FlatItem::HeadScope head_scope(html_head);
  std::vector<Frame> stack;
  size_t depth = 0;
  std::vector<FlatItem> result;
  // The node whose base-element handling runs, when a failure may come from it.
  Node failing_leaf;
  try {
    const Node first = content_selector.empty() ? Node() : content_selector.front();
    if (first.valid()) {
      // Set before a leaf is inspected and cleared afterwards, so the catch block names a node
      // that has no frame. Clearing it before a frame is pushed keeps that node from being named
      // twice.
      failing_leaf = first;
      if (is_base_element(first, removed_components)) return handle_base_element(first, html_head, removed_components);
      failing_leaf = Node();
    }
    Frame root;
    root.node = first;
    root.tag = first.name();
    // The children of all selected nodes are joined under one root frame, which is merged under
    // the first node's tag.
    for (const auto& node : content_selector)
      for (const auto& child : node.text_and_element_children()) root.children.push_back(child);
    stack.push_back(std::move(root));
    depth = 1;

    while (depth > 0) {
      Frame& top = stack[depth - 1];
      if (top.next < top.children.size()) {
        // Copied, not referenced, because the insertion below and the growth of the stack can both
        // move the list it comes from.
        const Node child = top.children[top.next++];
        failing_leaf = child;
        if (is_base_element(child, removed_components)) {
          add_base_element(child, html_head, removed_components, top.items);
          failing_leaf = Node();
          // Content the parser nested inside a void element is walked right after it.
          auto nested = utils::content_nested_in_void_element(child);
          // Inserting at next makes the nested nodes the next ones visited: with children [br, p]
          // and x nested in br, the list becomes [br, x, p] and x follows. Content nested in a
          // removed element is dropped with it.
          if (!nested.empty() &&
              !RemovedComponents::is_removed_component(child.name(), child.attribute("class"), removed_components))
            top.children.insert(top.children.begin() + static_cast<std::ptrdiff_t>(top.next), nested.begin(),
                                nested.end());
          continue;
        }
        failing_leaf = Node();
        // Growing the stack may move the frames and leave top dangling, so top is not used again
        // in this pass.
        if (depth == stack.size()) stack.emplace_back();
        Frame& frame = stack[depth++];
        frame.node = child;
        frame.tag = child.name();
        child.text_and_element_children(frame.children);
        frame.next = 0;
        frame.items.clear();
        continue;
      }
      // The frame stays open during the merge, so a failure here still lists this element among
      // the prefixes.
      std::vector<FlatItem> merged = merge_html_elements(top.node, top.tag, std::move(top.items), html_head);
      top.items.clear();
      --depth;
      if (depth == 0) result = std::move(merged);
      else append(stack[depth - 1].items, std::move(merged));
    }
  } catch (const utils::TableSizeError&) {
    // A table past the grid limits stops the load as a plain invalid value.
    throw;
  } catch (...) {
    std::vector<std::string> prefixes;
    prefixes.reserve(depth + 1);
    // Open frames run from the root inwards and the failing leaf comes last: an error in an img
    // inside p inside body gives body, p, img.
    for (size_t i = 0; i < depth; ++i) prefixes.push_back(prefix_for(stack[i].node));
    if (failing_leaf.valid()) prefixes.push_back(prefix_for(failing_leaf));
    throw exception::HtmlLoadException::wrap(std::move(prefixes), std::current_exception());
  }
  return result;
}

HTMLFlatLoader::Page HTMLFlatLoader::load_page(const std::string& url, std::string_view html_content,
                                               const utils::RemovedComponents* removed_components,
                                               const Json& element_metadata) {
  return load_page(utils::parse_page(url, html_content, element_metadata), removed_components, element_metadata);
}

HTMLFlatLoader::Page HTMLFlatLoader::load_page(const platform::html::HtmlDocument& response,
                                               const utils::RemovedComponents* removed_components,
                                               const Json& element_metadata) {
  const utils::RemovedComponents default_components;
  // The default rules are a local object, which is enough because the pointer is used only during
  // this call.
  if (!removed_components) removed_components = &default_components;
  const model::ElementMetadata head = utils::extract_html_head(response, element_metadata);
  Page page;
  page.title = model::Element::to_list_dict(utils::extract_html_title_tag(head));
  page.head = std::make_unique<const Json>(head.model_dump());
  try {
    // The walk gets the stored head, not a temporary, because items may keep a pointer to it.
    // Moving the Page moves only the owning pointer, so the head stays where it is.
    page.items = extract_html_element(response.body(), *page.head, removed_components);
  } catch (const utils::TableSizeError& error) {
    // Raised again with the source name, which the walk does not know.
    throw utils::TableSizeError(error, utils::source_name(element_metadata));
  }
  return page;
}

Json HTMLFlatLoader::load_from_html_string(const std::string& url, const std::string& html_content,
                                           const utils::RemovedComponents* removed_components,
                                           const Json& element_metadata) {
  Page page = load_page(url, html_content, removed_components, element_metadata);
  Json out = std::move(page.title);
  // The page, and with it the shared head, must outlive this loop, since items may still draw on
  // the head when written out.
  for (auto& item : page.items) out.push_back(std::move(item).to_dict());
  return out;
}

}  // namespace sorvane::loader::html::flat
