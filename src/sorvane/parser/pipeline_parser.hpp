#pragma once
// Several parsers run one after the other over one element list.

#include <memory>
#include <vector>

#include "base/json.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser {

class PipelineParser {
 public:
  // Appends a parser; the same parser may be added more than once and then runs each time.
  void add_parser(std::shared_ptr<BaseParser> parser);

  const std::vector<std::shared_ptr<BaseParser>>& parsers() const { return parsers_; }

  // Calls each parser in the order added with the previous result and the same options, and
  // returns the last result (the elements themselves when no parser was added). An error of a
  // parser ends the run: the later parsers do not run.
  Json parse(const Json& elements, const Json& options) const;

 private:
  std::vector<std::shared_ptr<BaseParser>> parsers_;
};

}  // namespace sorvane::parser
