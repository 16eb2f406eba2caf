#pragma once
// Structure of a loaded DOCX element list from the paragraph style names the document gives.

#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// The steps of DOCXParser that a subclass may replace; `parse` runs them.
enum class DOCXParserStep : size_t { kRemoveEmptyElements, kCount };
constexpr common::StepNames<DOCXParserStep> step_names(DOCXParserStep) {
  return {{DOCXParserStep::kRemoveEmptyElements, "_remove_empty_elements"}};
}

class DOCXParser : public BaseParser {
 public:
  // Labels each uncategorized element by its `style_name` ("Heading 1" to "Heading 6",
  // "Title", "Header", "Footer"; anything else is a paragraph) and drops the elements whose
  // text is blank. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // The structure a style name gives.
  static std::string_view structure_of_style(std::string_view style_name);
  // Whether that structure is a heading.
  static bool is_heading_style(std::string_view style_name);

  // The elements whose text is not blank (Unicode white space only, or empty), in order. The
  // last step of `parse`; a derived class may replace it.
  virtual std::vector<model::Element> remove_empty_elements(std::vector<model::Element>&& elements) const;
};

}  // namespace sorvane::parser::document
