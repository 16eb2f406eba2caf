#pragma once
// Structure of a loaded Google Docs element list from the named paragraph styles of the API.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"
#include "sorvane/parser/base_parser.hpp"

namespace sorvane::parser::document {

// Named style type -> structure; every other value gives a paragraph.
inline constexpr std::pair<std::string_view, std::string_view> NAMED_STYLE_TO_STRUCTURE[] = {
    {"TITLE", model::TITLE},          {"SUBTITLE", model::PARAGRAPH},   {"HEADING_1", model::HEADING[1]},
    {"HEADING_2", model::HEADING[2]}, {"HEADING_3", model::HEADING[3]}, {"HEADING_4", model::HEADING[4]},
    {"HEADING_5", model::HEADING[5]}, {"HEADING_6", model::HEADING[6]}, {"NORMAL_TEXT", model::PARAGRAPH},
};

class GoogleDocsJSONParser : public BaseParser {
 public:
  // Labels each uncategorized element by its `named_style_type` and drops the elements whose
  // text is blank. Options are ignored.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // The structure of a named style type (paragraph for any name outside the table). `parse`
  // calls it once per uncategorized element and then filters with `remove_empty_elements`; a
  // host's subclass may replace either step (see the step table below).
  std::string map_named_style_to_structure(const std::string& named_style_type) const;

  // The elements whose text is not blank (Unicode white space only, or empty), in order.
  std::vector<model::Element> remove_empty_elements(std::vector<model::Element> elements) const;
};

}  // namespace sorvane::parser::document

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<parser::document::GoogleDocsJSONParser> = step_table(
    step<&parser::document::GoogleDocsJSONParser::map_named_style_to_structure>("_map_named_style_to_structure",
                                                                                {"named_style_type"}),
    step<&parser::document::GoogleDocsJSONParser::remove_empty_elements>("_remove_empty_elements", {"elements"}));

}  // namespace sorvane::common
