#pragma once
// Structure of a loaded PPTX element list from the slide placeholders its text came from.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Placeholder type name (upper case) -> structure; every other name gives a paragraph.
inline constexpr std::pair<std::string_view, std::string_view> PLACEHOLDER_TO_STRUCTURE[] = {
    {"TITLE", model::TITLE},        {"CENTER_TITLE", model::TITLE}, {"VERTICAL_TITLE", model::TITLE},
    {"SUBTITLE", model::PARAGRAPH}, {"BODY", model::PARAGRAPH},     {"VERTICAL_BODY", model::PARAGRAPH},
    {"FOOTER", model::FOOTER},      {"DATE", model::FOOTER},        {"SLIDE_NUMBER", model::FOOTER},
};

class PPTXParser : public BaseParser {
 public:
  // Labels each uncategorized element by its `placeholder` and drops the elements whose text
  // is blank. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // The table `parse` labels by (upper-case placeholder name -> structure; names it lacks give a
  // paragraph): PLACEHOLDER_TO_STRUCTURE, unless a derived class gives its own.
  using PlaceholderTable = std::vector<std::pair<std::string, std::string>>;
  virtual PlaceholderTable placeholder_to_structure() const;

  // The elements whose text is not blank, in order; one debug line per element dropped. The
  // last step of `parse`; a host's subclass may replace it (see the step table below).
  std::vector<model::Element> remove_empty_elements(std::vector<model::Element> elements) const;

  std::string type_name() const override { return "PPTXParser"; }

 private:
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::PPTXParser> = step_table(
    step<&parser::document::PPTXParser::remove_empty_elements>("_remove_empty_elements", {"elements"}));

}  // namespace sorvane::common
