#pragma once
// Word documents section by section: each section's header paragraphs, its body paragraphs
// and tables in document order, then its footer paragraphs. Paragraphs carry their style
// name (`style_name`); tables carry their cell grid (`raw_table`) and a markdown text.

#include <optional>
#include <string>
#include <vector>

#include "platform/ooxml/docx_document.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::docx {

class PythonDOCXLoader : public BaseLoader {
 public:
  // Refuses any extension but "DOCX" (any case) before opening the file. Only the option
  // `original_source` is read; `loaded_elements` is ignored. Every element of one call shares
  // one load time stamp.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "PythonDOCXLoader"; }

  // Steps. The elements of one section, in order: header, body (blank paragraphs and empty
  // tables left out; a table that lays out the page gives what its cells hold instead), footer
  // (blank paragraphs kept).
  std::vector<model::Element> extract_element_per_section(const platform::ooxml::DocxSection& section,
                                                          const model::ElementMetadata& element_metadata) const;
  // A text element: the paragraph's text without trailing white space, and its `style_name`.
  // An empty or missing `structure` means uncategorized.
  model::Element extract_text_element(const platform::ooxml::DocxParagraph& element,
                                      const model::ElementMetadata& element_metadata,
                                      const std::optional<std::string>& structure) const;
  // A table element from the rows' grid views (a row whose grid view cannot be built falls back
  // to its cell-element view), trimmed; text "" and uncategorized when nothing is left.
  model::Element extract_table_element(const platform::ooxml::DocxTable& element,
                                       const model::ElementMetadata& element_metadata) const;
  // Whether a cell of the table holds a table, or a heading-styled paragraph beside more text of
  // its cell or in a table of one column: the table lays out the page rather than holding data.
  static bool lays_out_page(const platform::ooxml::DocxTable& table);

 private:
  void append_table_elements(const platform::ooxml::DocxTable& table, const model::ElementMetadata& element_metadata,
                             std::vector<model::Element>& out) const;
};

}  // namespace sorvane::loader::docx

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::docx::PythonDOCXLoader> = step_table(
    step<&loader::docx::PythonDOCXLoader::extract_element_per_section>("_extract_element_per_section",
                                                                        {"section", "element_metadata"}),
    step<&loader::docx::PythonDOCXLoader::extract_text_element>("_extract_text_element",
                                                                 {"element", "element_metadata", "structure"}),
    step<&loader::docx::PythonDOCXLoader::extract_table_element>("_extract_table_element",
                                                                  {"element", "element_metadata"}));

}  // namespace sorvane::common
