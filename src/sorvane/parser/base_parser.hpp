#pragma once
// The parser contract: an element list in, the same elements with their final structure out.

#include "sorvane/common/step_table.hpp"

#include <string>

#include "base/json.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/model/call_options.hpp"

namespace sorvane::parser {

// The operation of a parser that a host's subclass may replace.
enum class BaseParserStep : size_t { kParse, kCount };
constexpr common::StepNames<BaseParserStep> step_names(BaseParserStep) { return {{BaseParserStep::kParse, "parse"}}; }

class BaseParser : public common::StepOwner {
 public:
  virtual ~BaseParser() = default;

  // `loaded_elements` is the element list in dictionary form, as a loader or the previous parser
  // of a pipeline returned it; it is never modified. `options` is the object of named options
  // that a pipeline hands unchanged to every parser: a parser reads the ones it knows and
  // ignores the rest. An option whose host value has no JSON form (a callable, say) arrives as
  // binary data holding the host's type name, so a parser can still name it in an error.
  virtual Json parse(const Json& loaded_elements, const Json& options) = 0;
  // The same with the options as the caller gave them (model/call_options.hpp). A parser whose
  // steps a host may replace, or which calls back an option of the caller's, takes them here
  // and its `parse` forwards; the others just read the JSON.
  virtual Json parse_with(const Json& loaded_elements, const model::CallOptions& options) {
    return parse(loaded_elements, options.json());
  }

  // The name of the instance's class for the parsers whose logger is named after it: a host's
  // subclass gives its own name. Empty for parsers that do not log under their class name.
  virtual std::string type_name() const { return {}; }

  // Whether the host replaces `parse` of this object, asked once through the host where the
  // host leaves it alone, and remembered for everyone who asks: the object's own adapter and a
  // pipeline that runs it.
  common::ReplaceableSteps<BaseParserStep>& host_steps() const { return host_steps_; }

 private:
  mutable common::ReplaceableSteps<BaseParserStep> host_steps_;
};

}  // namespace sorvane::parser
