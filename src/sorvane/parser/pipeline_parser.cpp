#include "sorvane/parser/pipeline_parser.hpp"

#include <utility>

#include "base/errors.hpp"

namespace sorvane::parser {

void PipelineParser::add_parser(std::shared_ptr<BaseParser> parser) {
  if (!parser) throw TypeError("add_parser() needs a parser, not None");
  parsers_.push_back(std::move(parser));
}

Json PipelineParser::parse(const Json& elements, const Json& options) const {
  if (parsers_.empty()) return elements;
  // The parsers may be changed by a parser that holds this pipeline; run over a snapshot.
  const std::vector<std::shared_ptr<BaseParser>> parsers = parsers_;
  Json current = parsers.front()->parse(elements, options);
  for (size_t i = 1; i < parsers.size(); ++i) current = parsers[i]->parse(current, options);
  return current;
}

}  // namespace sorvane::parser
