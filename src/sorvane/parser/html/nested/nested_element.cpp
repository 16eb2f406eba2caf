/*
 * Turns a working record into a finished element and looks up its open metadata.
 */
#include "sorvane/parser/html/nested/nested_element.hpp"

#include "sorvane/utils/html_constants.hpp"

namespace sorvane::parser::html::nested {

model::Element NestedElement::to_element() const {
  Json copy = metadata;
  copy[std::string(utils::ItemDataKeys::ELEMENT_ID)] = element_id;
  return model::Element(text, structure, model::ElementMetadata::from_json(std::move(copy)));
}

// The pointer leads into metadata itself, so it must not be used after that key is removed.
const Json* NestedElement::find(const std::string& key) const {
  auto it = metadata.find(key);
  return it == metadata.end() ? nullptr : &*it;
}

bool NestedElement::has_value(const std::string& key) const {
  const Json* value = find(key);
  return value && !value->is_null();
}

}  // namespace sorvane::parser::html::nested
