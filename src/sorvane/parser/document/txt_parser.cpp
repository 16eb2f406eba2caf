/*
 * Labels plain text: the loaded list is read into element records, those still uncategorized
 * become paragraphs, other labels stay, and the records are moved into the returned JSON.
 */
#include "sorvane/parser/document/txt_parser.hpp"

#include <utility>
#include <vector>

#include "sorvane/model/element.hpp"

namespace sorvane::parser::document {

Json TXTParser::parse(const Json& loaded_elements, const Json& /*options*/) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  for (model::Element& element : elements)
    if (element.structure == model::UNCATEGORIZED_TEXT) element.structure = model::PARAGRAPH;
  return model::Element::to_list_dict(std::move(elements));
}

}  // namespace sorvane::parser::document
