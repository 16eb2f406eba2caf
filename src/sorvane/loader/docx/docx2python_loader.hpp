#pragma once
// Word documents as a content extractor sees them: body blocks become table elements (blocks
// with a row of two or more cells) or one text element per paragraph with its style marker (a
// table that lays out the page gives the elements of what its cells hold);
// then header and footer elements go around them, picture markers become media references
// followed by image elements, note markers become the note texts and links become markdown.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ooxml/docx_content.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::docx {

// A subclass's own `_convert_hyperlink_to_markdown` is the step `load` runs.
enum class DOCX2PythonLoaderStep { kConvertHyperlinkToMarkdown, kCount };
constexpr common::StepNames<DOCX2PythonLoaderStep> step_names(DOCX2PythonLoaderStep) {
  return {{DOCX2PythonLoaderStep::kConvertHyperlinkToMarkdown, "_convert_hyperlink_to_markdown"}};
}

class DOCX2PythonLoader : public BaseLoader {
 public:
  explicit DOCX2PythonLoader(bool duplicate_merged_cells = true) : duplicate_merged_cells_(duplicate_merged_cells) {}

  // Refuses any extension but "DOCX" (any case) before opening the file. Only the option
  // `original_source` is read; `loaded_elements` is ignored.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "DOCX2PythonLoader"; }
  AttributeMap attribute_map() const override;

  bool duplicate_merged_cells() const { return duplicate_merged_cells_; }
  void set_duplicate_merged_cells(bool value) { duplicate_merged_cells_ = value; }

  // A block is a table when one of its rows holds two or more cells.
  static bool is_table(const platform::ooxml::DocxBlockRows& block);
  // Whether a cell of the block's table holds a table, or a heading-styled paragraph beside more
  // text of its cell or in a table of one column: the table lays out the page rather than
  // holding data.
  static bool lays_out_page(const platform::ooxml::DocxBlockRows& block, const platform::ooxml::DocxBlockCells& cells);
  // The elements of one body block: a table element, one text element per paragraph, or, for a
  // table that lays out the page, the elements of what its cells hold, in reading order.
  static void append_block_elements(const platform::ooxml::DocxBlockRows& block,
                                    const platform::ooxml::DocxBlockCells& cells,
                                    const model::ElementMetadata& element_metadata, std::vector<model::Element>& out);
  // The trimmed grid (cell paragraphs joined by line feeds) as markdown and `raw_table`; text ""
  // when nothing is left.
  static model::Element extract_table_element(const platform::ooxml::DocxBlockRows& table,
                                              const model::ElementMetadata& element_metadata);
  // One element per paragraph, blank ones included: its text without trailing white space, and
  // its style marker as `style_name`.
  static std::vector<model::Element> extract_text_elements(const platform::ooxml::DocxBlockRows& section,
                                                           const model::ElementMetadata& element_metadata);

  // Header paragraphs first, footer paragraphs last, each with a copy of the base metadata.
  static std::vector<model::Element> add_header_footer_info(std::vector<model::Element>&& elements,
                                                            const model::ElementMetadata& element_metadata,
                                                            const platform::ooxml::DocxContent& doc);
  // Picture markers become "[<media id>]"; the element gets `media`, and one image element per
  // distinct picture follows it, in the order the pictures first occur in its text.
  static std::vector<model::Element> process_and_embed_media_references(
      std::vector<model::Element>&& elements, const platform::ooxml::DocxContent& doc,
      const model::ElementMetadata& base_element_metadata);
  // Note markers become "[" + the note's paragraphs joined by line feeds + "]".
  static void append_endnote_footnote_information(std::vector<model::Element>& elements,
                                                  const platform::ooxml::DocxContent& doc);
  // Anchors <a href="address">text</a> become [text](address).
  static void convert_hyperlink_to_markdown(std::vector<model::Element>& elements);
  // The step of `load` that a derived class may replace: `convert_hyperlink_to_markdown`.
  virtual void hyperlinks_to_markdown(std::vector<model::Element>& elements) const {
    convert_hyperlink_to_markdown(elements);
  }

  // The single-text forms of the last two steps.
  static std::string notes_in_place(std::string_view text, const std::vector<std::string>& footnotes,
                                    const std::vector<std::string>& endnotes);
  static std::string hyperlinks_to_markdown(std::string_view text);

 private:
  bool duplicate_merged_cells_;
};

}  // namespace sorvane::loader::docx
