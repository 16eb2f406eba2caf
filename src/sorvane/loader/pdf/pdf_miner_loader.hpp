#pragma once
// Loads a PDF file as one positioned, styled text element per text container (a block of
// text lines) of each page.

#include <string>

#include "sorvane/loader/base_loader.hpp"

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
};

// A container's text as the element text: line ends become spaces, every two consecutive
// spaces (left to right, not overlapping) become one, and white space at either end goes.
std::string clean_container_text(const std::string& text);

}  // namespace sorvane::loader::pdf
