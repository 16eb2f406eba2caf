#pragma once
// Structure for the elements of the flat HTML loader, from the tag path it recorded for each
// element (metadata "html_tags", outermost tag first).

#include <cstddef>
#include <string>
#include <vector>

#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::html::flat {

class HTMLFlatParser : public BaseParser {
 public:
  // A copy of the list with "structure" set on every element. ValueError naming the element
  // when one has no "metadata"; TypeError when an item is not an object.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // The structure of one element: its own tag when that is a media tag, else the first
  // (outermost) tag that stands for a structure, else "paragraph". Non-text tags stand for none.
  static std::string structure_of(const Json& html_tags);
  // Sets "structure" of one element mapping, the list's element `index`, in place.
  static void assign_structure(Json& element, size_t index);
};

}  // namespace sorvane::parser::html::flat
