/*
 * Labels uncategorized elements from the "named_style_type" in their metadata, then drops blank
 * ones. Both the style lookup and the filter run through call_step, the lookup once for each
 * uncategorized element and the filter once at the end on the whole list.
 */
#include "sorvane/parser/document/google_docs_json_parser.hpp"

#include <string>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/parser/document/blank_elements.hpp"

namespace sorvane::parser::document {

std::string GoogleDocsJSONParser::map_named_style_to_structure(const std::string& named_style_type) const {
  // Names must match exactly, case included; an empty or unlisted name falls through to a
  // paragraph.
  for (const auto& [name, structure] : NAMED_STYLE_TO_STRUCTURE)
    if (named_style_type == name) return std::string(structure);
  return std::string(model::PARAGRAPH);
}

Json GoogleDocsJSONParser::parse(const Json& loaded_elements, const Json& /*options*/) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  for (size_t i = 0; i < elements.size(); ++i) {
    model::Element& element = elements[i];
    if (element.structure != model::UNCATEGORIZED_TEXT) continue;
    const Json* value = element.metadata.find("named_style_type");
    std::string named_style_type;
    // Falsy values skip the type check, so an empty list passes as no style while a list with one
    // entry throws.
    if (value && is_truthy(*value)) {
      // Numbers and truth values name no style; lists and mappings cannot be looked up.
      if (value->is_array() || value->is_object() || value->is_binary())
        throw TypeError("unhashable type: '" + host_type_name(*value) + "' as named_style_type of the element at index " +
                        std::to_string(i));
      // A number such as 7 leaves the name empty, and the lookup step is still called with that
      // empty text.
      if (value->is_string()) named_style_type = value->get_ref<const std::string&>();
    }
    element.structure = common::call_step<&GoogleDocsJSONParser::map_named_style_to_structure>(*this, named_style_type);
  }
  return model::Element::to_list_dict(
      common::call_step<&GoogleDocsJSONParser::remove_empty_elements>(*this, std::move(elements)));
}

std::vector<model::Element> GoogleDocsJSONParser::remove_empty_elements(std::vector<model::Element> elements) const {
  return without_blank_elements(std::move(elements));
}

}  // namespace sorvane::parser::document
