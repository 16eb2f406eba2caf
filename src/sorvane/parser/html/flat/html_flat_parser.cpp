/*
 * Gives each element of a flat list a structure name worked out from the tag path in its metadata.
 * parse copies the list and passes every element with its position to assign_structure, which
 * writes a default and then, when a path is present, the answer of structure_of. The methods share
 * no state.
 */
#include "sorvane/parser/html/flat/html_flat_parser.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/element.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::parser::html::flat {

namespace {

using utils::HTMLTags;
using utils::ItemDataKeys;

// Only these tags win over the tags around them when they are an element's own tag.
constexpr std::array<std::string_view, 4> MEDIA_TAGS = {HTMLTags::IMG, HTMLTags::SVG, HTMLTags::VIDEO,
                                                       HTMLTags::AUDIO};

}  // namespace

std::string HTMLFlatParser::structure_of(const Json& html_tags) {
  // A path that is no list, or an empty one, gives the default instead of an error.
  if (!html_tags.is_array() || html_tags.empty()) return std::string(model::PARAGRAPH);
  const Json& last = html_tags.back();
  if (last.is_string()) {
    const std::string& own = last.get_ref<const std::string&>();
    // For the path table, td, img the answer comes from img, not from table. The dereference
    // relies on get_structure knowing every tag in MEDIA_TAGS.
    if (std::find(MEDIA_TAGS.begin(), MEDIA_TAGS.end(), own) != MEDIA_TAGS.end())
      return std::string(*utils::Structure::get_structure(own));
  }
  for (const Json& tag : html_tags) {
    if (!tag.is_string()) continue;
    if (auto structure = utils::Structure::get_structure(tag.get_ref<const std::string&>()))
      return std::string(*structure);
  }
  return std::string(model::PARAGRAPH);
}

void HTMLFlatParser::assign_structure(Json& element, size_t index) {
  if (!element.is_object())
    throw TypeError("an element must be a mapping, not " + host_type_name(element));
  // The default goes in first, so an element that fails below is left as a paragraph.
  element[std::string(ItemDataKeys::STRUCTURE)] = std::string(model::PARAGRAPH);
  auto metadata = element.find(std::string(ItemDataKeys::METADATA));
  if (metadata == element.end()) model::Element::refuse_missing_key(index, ItemDataKeys::METADATA);
  if (!metadata->is_object()) throw TypeError("element metadata must be a mapping");
  auto tags = metadata->find(std::string(ItemDataKeys::HTML_TAGS));
  // A missing tag path is no error: the paragraph written above stays.
  if (tags == metadata->end()) return;
  element[std::string(ItemDataKeys::STRUCTURE)] = structure_of(*tags);
}

Json HTMLFlatParser::parse(const Json& loaded_elements, const Json&) {
  if (!loaded_elements.is_array()) throw TypeError("loaded_elements must be a list of element mappings");
  Json out = loaded_elements;
  // Works on the copy, so a failure midway leaves the caller's list as it was.
  for (size_t i = 0; i < out.size(); ++i) assign_structure(out[i], i);
  return out;
}

}  // namespace sorvane::parser::html::flat
