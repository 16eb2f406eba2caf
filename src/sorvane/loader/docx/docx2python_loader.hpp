#pragma once
// Word documents as a content extractor sees them: body blocks become table elements (blocks
// with a row of two or more cells) or one text element per paragraph with its style marker (a
// table that lays out the page gives the elements of what its cells hold);
// then header and footer elements go around them, picture markers become media references
// followed by image elements, note markers become the note texts and links become markdown.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ooxml/docx_content.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::docx {

class DOCX2PythonLoader : public BaseLoader {
 public:
  explicit DOCX2PythonLoader(bool duplicate_merged_cells = true) : duplicate_merged_cells_(duplicate_merged_cells) {}

  // Refuses any extension but "DOCX" (any case) before opening the file. Only the option
  // `original_source` is read; `loaded_elements` is ignored. The setting is read once per call,
  // so a call reads the document under one setting whatever another thread sets meanwhile.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "DOCX2PythonLoader"; }
  AttributeMap attribute_map() const override;

  bool duplicate_merged_cells() const { return duplicate_merged_cells_.load(std::memory_order_relaxed); }
  void set_duplicate_merged_cells(bool value) { duplicate_merged_cells_.store(value, std::memory_order_relaxed); }

  // A block is a table when one of its rows holds two or more cells.
  static bool is_table(const platform::ooxml::DocxBlockRows& block);
  // Whether a cell of the block's table holds a table, or a heading-styled paragraph beside more
  // text of its cell or in a table of one column: the table lays out the page rather than
  // holding data.
  static bool lays_out_page(const platform::ooxml::DocxBlockRows& block, const platform::ooxml::DocxBlockCells& cells);
  // The elements of one body block: a table element, one text element per paragraph, or, for a
  // table that lays out the page, the elements of what its cells hold, in reading order. With
  // `by_steps`, each table and run of paragraphs goes through its step in its host form.
  void append_block_elements(const platform::ooxml::DocxBlockRows& block, const platform::ooxml::DocxBlockCells& cells,
                             const model::ElementMetadata& element_metadata, std::vector<model::Element>& out,
                             bool by_steps = false) const;

  // A block as the steps take it: rows of cells of paragraph texts. In the styled form each text
  // is the paragraph's style marker followed by its text.
  using TextBlock = std::vector<std::vector<std::vector<std::string>>>;
  static TextBlock plain_texts(const platform::ooxml::DocxBlockRows& block);
  static TextBlock styled_texts(const platform::ooxml::DocxBlockRows& block);

  // Steps. The trimmed grid (cell paragraphs joined by line feeds) as markdown and `raw_table`;
  // text "" when nothing is left.
  model::Element extract_table_element(const TextBlock& table, const model::ElementMetadata& element_metadata) const;
  // One element per paragraph, blank ones included: its text without trailing white space, and
  // its style marker (the styled text before the text) as `style_name`. IndexError when the
  // styled section holds fewer paragraphs.
  std::vector<model::Element> extract_text_elements(const TextBlock& section, const TextBlock& section_with_paragraph_styles,
                                                    const model::ElementMetadata& element_metadata) const;
  // Header paragraphs first, footer paragraphs last, each with a copy of the base metadata.
  std::vector<model::Element> add_header_footer_info(std::vector<model::Element> elements,
                                                     const model::ElementMetadata& element_metadata,
                                                     const platform::ooxml::DocxContent& doc) const;
  // Picture markers become "[<media id>]"; the element gets `media`, and one image element per
  // distinct picture follows it, in the order the pictures first occur in its text.
  std::vector<model::Element> process_and_embed_media_references(
      std::vector<model::Element> elements, const platform::ooxml::DocxContent& doc,
      const model::ElementMetadata& base_element_metadata) const;
  // Note markers become "[" + the note's paragraphs joined by line feeds + "]".
  void append_endnote_footnote_information(std::vector<model::Element>& elements,
                                           const platform::ooxml::DocxContent& doc) const;
  // Anchors <a href="address">text</a> become [text](address).
  void convert_hyperlink_to_markdown(std::vector<model::Element>& elements) const;

  // The elements of a table block and of a run of paragraphs, as the steps make them.
  static model::Element table_element(const platform::ooxml::DocxBlockRows& table,
                                      const model::ElementMetadata& element_metadata);
  static std::vector<model::Element> text_elements(const platform::ooxml::DocxBlockRows& section,
                                                   const model::ElementMetadata& element_metadata);
  // The single-text forms of the last two steps.
  static std::string notes_in_place(std::string_view text, const std::vector<std::string>& footnotes,
                                    const std::vector<std::string>& endnotes);
  static std::string hyperlinks_to_markdown(std::string_view text);

 private:
  std::atomic<bool> duplicate_merged_cells_;
};

}  // namespace sorvane::loader::docx

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::docx::DOCX2PythonLoader> = step_table(
    step<&loader::docx::DOCX2PythonLoader::extract_table_element>("_extract_table_element",
                                                                   {"table", "element_metadata"}),
    step<&loader::docx::DOCX2PythonLoader::extract_text_elements>(
        "_extract_text_elements", {"section", "section_with_paragraph_styles", "element_metadata"}),
    step<&loader::docx::DOCX2PythonLoader::add_header_footer_info>("_add_header_footer_info",
                                                                    {"elements", "element_metadata", "doc"}),
    step<&loader::docx::DOCX2PythonLoader::process_and_embed_media_references>(
        "_process_and_embed_media_references", {"elements", "doc", "base_element_metadata"}),
    step<&loader::docx::DOCX2PythonLoader::append_endnote_footnote_information>(
        "_append_endnote_footnote_information", {"elements", "doc"}),
    step<&loader::docx::DOCX2PythonLoader::convert_hyperlink_to_markdown>("_convert_hyperlink_to_markdown",
                                                                           {"elements"}));

}  // namespace sorvane::common
