#pragma once
// The parser contract: an element list in, the same elements with their final structure out.

#include "sorvane/common/step_table.hpp"

#include <string>

#include "base/json.hpp"
#include "sorvane/model/call_options.hpp"

namespace sorvane::parser {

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
  // and its `parse` forwards; the others just read the JSON. A pipeline runs a parser through
  // the step `parse` (the table below), so a host's subclass that gives its own parse is called.
  virtual Json parse_with(const Json& loaded_elements, const model::CallOptions& options) {
    return parse(loaded_elements, options.json());
  }

  // The name of the instance's class for the parsers whose logger is named after it: a host's
  // subclass gives its own name. Empty for parsers that do not log under their class name.
  virtual std::string type_name() const { return {}; }
};

}  // namespace sorvane::parser

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::BaseParser> =
    step_table(step<&parser::BaseParser::parse_with>("parse", {"loaded_elements", "options"}));

}  // namespace sorvane::common
