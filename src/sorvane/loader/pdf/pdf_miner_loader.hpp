#pragma once
// Loads a PDF file as one positioned, styled text element per text container (a block of
// text lines) of each page.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

class PDFMinerLoader : public BaseLoader {
 public:
  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before the file is opened); `loaded_elements` is ignored;
  // the option `original_source` names the document in the metadata. A missing file raises
  // OSError, a file that is no readable PDF PDFDocumentError; nothing is logged.
  //
  // Pages in order; on a page, containers from the top down, then from left to right; one
  // element per container whose cleaned text is not empty, with the metadata keys font_size,
  // font_family, coordinates, layout_width, layout_height, page_number and
  // sorted_element_format after the base keys.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same elements, handed to `sink` as each page gives them.
  void load_each(const std::string& source, const Json& options, const ElementSink& sink);
  std::string type_name() const override { return "PDFMinerLoader"; }

  // Steps of the load, each replaceable by a host's subclass.
  // The element of one container on a page of the given rounded size and zero-based index
  // (its metadata's page_number is one more), or nullopt when its cleaned text is empty.
  std::optional<model::Element> extract_text_element(const TextContainer& element, int64_t page_layout_width,
                                                     int64_t page_layout_height, int64_t page_number,
                                                     const model::ElementMetadata& element_metadata) const;
  // The (rounded size, font name) styles of the container's characters, most frequent first,
  // ties in the order met; a line standing alone at the top level counts none.
  std::vector<std::pair<int64_t, std::string>> extract_sorted_char_styles(const TextContainer& element) const;
};

// A container's text as the element text: line ends become spaces, every two consecutive
// spaces (left to right, not overlapping) become one, and white space at either end goes.
std::string clean_container_text(const std::string& text);

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::PDFMinerLoader> = step_table(
    step<&loader::pdf::PDFMinerLoader::extract_text_element>(
        "_extract_text_element",
        {"element", "page_layout_width", "page_layout_height", "page_number", "element_metadata"}),
    step<&loader::pdf::PDFMinerLoader::extract_sorted_char_styles>("_extract_sorted_char_styles", {"element"}));
}  // namespace sorvane::common
