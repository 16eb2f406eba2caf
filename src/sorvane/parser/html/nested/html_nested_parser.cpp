/*
 * Walks one page's nested node tree with a fresh processor and returns its elements as
 * dictionaries.
 */
#include "sorvane/parser/html/nested/html_nested_parser.hpp"

#include "sorvane/model/element.hpp"
#include "sorvane/parser/html/nested/html_json_processor.hpp"

namespace sorvane::parser::html::nested {

Json HTMLNestedParser::parse(const Json& loaded_elements, const Json&) {
  HTMLJsonProcessor processor;
  // The node only points into loaded_elements, which stays alive until the walk returns.
  return model::Element::to_list_dict(processor.process_item(HtmlNode(loaded_elements)));
}

}  // namespace sorvane::parser::html::nested
