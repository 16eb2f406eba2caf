/*
 * Gives uncategorized elements a structure taken from their style name, then filters out blank
 * ones. parse reads the list into elements, looks up each style through structure_of_style, and
 * hands the result to remove_empty_elements before turning it back into JSON. Elements that
 * already have another structure keep it but still pass through the filter.
 */
#include "sorvane/parser/document/docx_parser.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/parser/parser_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/parser/document/blank_elements.hpp"

namespace sorvane::parser::document {

namespace {

constexpr std::string_view kHeadingPrefix = "Heading";

struct StyleEntry {
  std::string_view style_name;
  std::string_view structure;
};

constexpr StyleEntry STYLE_NAME_TO_STRUCTURE[] = {
    {"Header", model::HEADER},
    {"Title", model::TITLE},
    {"Footer", model::FOOTER},
};

// The level of a heading number ("1", "01"), or 0 when it is not a level from 1 to 6.
size_t heading_level(std::string_view number) {
  // Leading zeros go but the last digit stays, so "01" gives 1 and "0" gives 0. "10" still has two
  // digits and gives 0, as does "7", which is above the range.
  if (number.empty()) return 0;
  for (char c : number)
    if (c < '0' || c > '9') return 0;
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  if (number.size() != 1) return 0;
  const size_t level = static_cast<size_t>(number.front() - '0');
  return level >= 1 && level <= static_cast<size_t>(model::MAX_HEADING_LEVEL) ? level : 0;
}

}  // namespace

std::string_view DOCXParser::structure_of_style(std::string_view style_name) {
  // No space is needed after the prefix: "Heading2" and "Heading 2" both give level 2. "Headings"
  // leaves "s", which is no level, and becomes a paragraph without reaching the table.
  if (style_name.substr(0, kHeadingPrefix.size()) == kHeadingPrefix) {
    const size_t level = heading_level(strip_white_space(style_name.substr(kHeadingPrefix.size())));
    return level ? model::HEADING[level] : model::PARAGRAPH;
  }
  for (const StyleEntry& entry : STYLE_NAME_TO_STRUCTURE)
    if (style_name == entry.style_name) return entry.structure;
  return model::PARAGRAPH;
}

bool DOCXParser::is_heading_style(std::string_view style_name) {
  const std::string_view structure = structure_of_style(style_name);
  return structure.substr(0, model::HEADING[0].size()) == model::HEADING[0];
}

Json DOCXParser::parse(const Json& loaded_elements, const Json& /*options*/) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  for (size_t i = 0; i < elements.size(); ++i) {
    model::Element& element = elements[i];
    if (element.structure != model::UNCATEGORIZED_TEXT) continue;
    std::string_view style_name;
    const Json* value = element.metadata.find("style_name");
    // An absent, null or otherwise empty style name is no style.
    if (value && is_truthy(*value)) {
      // Only truthy values get here: the number 5 throws, while 0 counts as no style and ends as a
      // paragraph.
      if (!value->is_string())
        throw TypeError("style_name of the element at index " + std::to_string(i) + " must be text, not " +
                        host_type_name(*value));
      // A view into the element's own metadata, which must stay unchanged until the structure is
      // set.
      style_name = value->get_ref<const std::string&>();
    }
    element.structure = structure_of_style(style_name);
  }
  // Goes through call_step rather than a direct call so that a host subclass's replacement of the
  // filter is the one that runs.
  return model::Element::to_list_dict(common::call_step<&DOCXParser::remove_empty_elements>(*this, std::move(elements)));
}

std::vector<model::Element> DOCXParser::remove_empty_elements(std::vector<model::Element> elements) const {
  return without_blank_elements(std::move(elements));
}

}  // namespace sorvane::parser::document
