#pragma once
// Structure of a loaded DOCX element list from the paragraph style names the document gives.

#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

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
  // last step of `parse`; a host's subclass may replace it (see the step table below).
  std::vector<model::Element> remove_empty_elements(std::vector<model::Element> elements) const;
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::DOCXParser> = step_table(
    step<&parser::document::DOCXParser::remove_empty_elements>("_remove_empty_elements", {"elements"}));

}  // namespace sorvane::common
