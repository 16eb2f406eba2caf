#pragma once
// Structure of a loaded PPTX element list from the slide placeholders its text came from.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Placeholder type name (upper case) -> structure; every other name gives a paragraph.
inline constexpr std::pair<std::string_view, std::string_view> PLACEHOLDER_TO_STRUCTURE[] = {
    {"TITLE", model::TITLE},        {"CENTER_TITLE", model::TITLE}, {"VERTICAL_TITLE", model::TITLE},
    {"SUBTITLE", model::PARAGRAPH}, {"BODY", model::PARAGRAPH},     {"VERTICAL_BODY", model::PARAGRAPH},
    {"FOOTER", model::FOOTER},      {"DATE", model::FOOTER},        {"SLIDE_NUMBER", model::FOOTER},
};

// The steps of PPTXParser that a subclass may replace; `parse` runs them.
enum class PPTXParserStep : size_t { kRemoveEmptyElements, kCount };
constexpr common::StepNames<PPTXParserStep> step_names(PPTXParserStep) {
  return {{PPTXParserStep::kRemoveEmptyElements, "_remove_empty_elements"}};
}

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
  // last step of `parse`; a derived class may replace it.
  virtual std::vector<model::Element> remove_empty_elements(std::vector<model::Element>&& elements) const;

  std::string type_name() const override { return "PPTXParser"; }

 private:
  platform::logging::Logger logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }
};

}  // namespace sorvane::parser::document
