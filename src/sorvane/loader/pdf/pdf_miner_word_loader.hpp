#pragma once
// Loads a PDF file as one positioned, styled text element per word.

#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

class PDFMinerWordLoader : public BaseLoader {
 public:
  // The same source rules, errors and metadata keys as PDFMinerLoader, computed per word.
  //
  // Each text box is cut into words from its characters, line by line: a word ends at a white
  // space character, where the layout analysis inserted a separator between two characters,
  // and at the end of every line; white space never enters a word, its box or its styles.
  // A word's box is the union of its characters' boxes in the loaders' coordinates; its font
  // is the style most of its characters use (ties: the style met first).
  //
  // Where the layout inserted a separator is read from the box's text, advancing by each
  // character's length in code points, so that a ligature ("ff", text of two letters) keeps
  // later separators in place and a character without text moves nothing.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same elements, handed to `sink` as each page gives them.
  void load_each(const std::string& source, const Json& options, const ElementSink& sink);
  std::string type_name() const override { return "PDFMinerWordLoader"; }

  // The step of the load a host's subclass may replace: the words of one container on a page
  // of the given rounded size and zero-based index (their metadata's page_number is one more).
  std::vector<model::Element> extract_text_elements(const TextContainer& element, int64_t page_layout_width,
                                                    int64_t page_layout_height, int64_t page_number,
                                                    const model::ElementMetadata& element_metadata) const;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::PDFMinerWordLoader> = step_table(
    step<&loader::pdf::PDFMinerWordLoader::extract_text_elements>(
        "_extract_text_elements",
        {"element", "page_layout_width", "page_layout_height", "page_number", "element_metadata"}));
}  // namespace sorvane::common
