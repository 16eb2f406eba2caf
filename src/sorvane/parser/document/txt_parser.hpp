#pragma once
// Structure of a loaded plain-text element list: every uncategorized element is a paragraph.

#include "base/json.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

class TXTParser : public BaseParser {
 public:
  // Keeps every element, in order; options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;
};

}  // namespace sorvane::parser::document
