#pragma once
// The parser after the nested HTML loader: its node tree of one page in, an element list out.

#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::html::nested {

class HTMLNestedParser : public BaseParser {
 public:
  // A new processor per call, so element numbers start at 1 on every page. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;
};

}  // namespace sorvane::parser::html::nested
