#pragma once
// Several parsers run one after the other over one element list.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "sorvane/model/call_options.hpp"
#include "sorvane/model/element_list.hpp"
#include "sorvane/model/pipeline_member.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser {

using ParserMember = model::PipelineMember<BaseParser>;

class PipelineParser {
 public:
  // Appends a parser; the same parser may be added more than once and then runs each time.
  void add_parser(std::shared_ptr<BaseParser> parser);

  const std::vector<std::shared_ptr<BaseParser>>& parsers() const { return parsers_; }

  // Calls each parser in the order added with the previous result and the same options, and
  // returns the last result (the elements themselves when no parser was added). An error of a
  // parser ends the run: the later parsers do not run.
  Json parse(const Json& elements, const Json& options) const;

  // The options of a host's call, asked for when a native parser first needs them: a host
  // converts its own only then, so a chain of host members takes any option value. They go to
  // each native parser as they are, the host's own values included.
  using Options = std::function<model::CallOptions()>;
  // The same over a host's chain (which it may keep in a list of its own, changing between
  // calls) and a list in either form. A member of ours runs natively unless the host's class
  // of it replaces `parse`; every other member is called through the host, with exactly what
  // its predecessor returned. `host` takes native results over into the host's form before a
  // host member; it may be null when every member is native. Runs nest when a host's member
  // calls a pipeline; past model::PipelineNesting's bound the next is refused (RecursionError),
  // naming `operation`.
  static model::ElementList parse(const std::vector<ParserMember>& members, model::ElementList elements,
                                  const Options& options, model::HostElementSink* host,
                                  std::string_view operation = "PipelineParser.parse()");

 private:
  std::vector<std::shared_ptr<BaseParser>> parsers_;
};

}  // namespace sorvane::parser
