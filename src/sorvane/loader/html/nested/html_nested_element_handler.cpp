/*
 * Builds the JSON object of a single element from its tag, link target and class. get_element
 * picks the handler by tag name and then writes the class itself, so handle_a and handle_common on
 * their own return a node without one.
 */
#include "sorvane/loader/html/nested/html_nested_element_handler.hpp"

#include "sorvane/loader/html/nested/dictionary_utils.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::nested {

using sorvane::utils::ContentDataKeys;
using sorvane::utils::HTMLTags;

Json handle_a(const platform::html::Node& content_selector) {
  Json node = Json::object();
  node[std::string(ContentDataKeys::TAG)] = std::string(HTMLTags::A);
  const auto href = content_selector.attribute(ContentDataKeys::HREF);
  DictionaryUtils::add_or_skip_value(node, std::string(ContentDataKeys::HREF), href ? Json(*href) : Json());
  return node;
}

Json handle_common(const platform::html::Node& content_selector) {
  const auto tag = content_selector.name();
  Json node = Json::object();
  node[std::string(ContentDataKeys::TAG)] = tag ? Json(std::string(*tag)) : Json();
  return node;
}

Json get_element(const platform::html::Node& content_selector) {
  const auto class_ = content_selector.attribute(ContentDataKeys::CLASS);
  const auto tag = content_selector.name();
  Json node = tag && *tag == HTMLTags::A ? handle_a(content_selector) : handle_common(content_selector);
  // Unlike href, the class key is written even when the element has none, then as null, which is
  // also how NestedTree::to_json writes it.
  node[std::string(ContentDataKeys::CLASS)] = class_ ? Json(*class_) : Json();
  return node;
}

}  // namespace sorvane::loader::html::nested
