/*
 * Feeds an element list through a chain of parsers, each taking the previous result: the member
 * parse wraps the stored parsers as chain members and calls the static one, which holds a nesting
 * guard while model::run_members walks the chain.
 */
#include "sorvane/parser/pipeline_parser.hpp"

#include <utility>

#include "base/errors.hpp"
#include "sorvane/model/pipeline_nesting.hpp"

namespace sorvane::parser {

void PipelineParser::add_parser(std::shared_ptr<BaseParser> parser) {
  if (!parser) throw TypeError("add_parser() needs a parser, not None");
  parsers_.push_back(std::move(parser));
}

Json PipelineParser::parse(const Json& elements, const Json& options) const {
  if (parsers_.empty()) return elements;
  // The parsers may be changed by a parser that holds this pipeline; run over a snapshot.
  std::vector<ParserMember> members;
  members.reserve(parsers_.size());
  for (const auto& parser : parsers_) members.push_back({parser, nullptr, false});
  return parse(members, model::ElementList::view(elements), [&]() -> model::CallOptions { return options; }, nullptr)
      .take_json();
}

model::ElementList PipelineParser::parse(const std::vector<ParserMember>& members, model::ElementList elements,
                                         const Options& options, model::HostElementSink* host,
                                         std::string_view operation) {
  // The guard is a named object so that it lasts until the run returns; an unnamed one would be
  // gone before the first parser starts.
  const model::PipelineNesting nesting(operation);
  return model::run_members(
      members, std::move(elements), host, [](const ParserMember& member) { return !member.host_replaces_native; },
      [&](BaseParser& parser, const Json& current) {
        return common::call_step<&BaseParser::parse_with>(parser, current, options());
      });
}

}  // namespace sorvane::parser
