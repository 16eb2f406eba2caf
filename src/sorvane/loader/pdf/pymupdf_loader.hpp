#pragma once
// Loads a PDF file through MuPDF as one element per text block (with its dominant font
// style, the ranked styles met in it, its links and coordinates) and one per image; a page
// without either becomes one image of the whole page.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_pages.hpp"

namespace sorvane::loader::pdf {

// The font styles of a block, each (size, family, "#rrggbb" color) with its weight, the
// characters of the spans set in it, in the order each style was first met.
struct FontStyleWeight {
  int64_t size;
  std::string family;
  std::string color;
  int64_t weight;
};
using FontStyleFrequency = std::vector<FontStyleWeight>;

// Adds a span's weight to its style; a style met for the first time enters with it (0 for a
// span without text).
void update_font_size_frequency(FontStyleFrequency& font_style_frequency, const platform::pdf::Span& span);

// How a block reader counts the style of each of its spans.
using FontStyleCounter = std::function<void(FontStyleFrequency&, const platform::pdf::Span&)>;

// One text block's element (none when its text is blank) and the page's links left after it.
using TextBlockResult = std::pair<std::optional<model::Element>, std::vector<platform::pdf::Link>>;

class PyMuPDFLoader : public BaseLoader {
 public:
  // Both settings are kept as given: `fallback_to_image` by its truth value, `page_dpi` (the
  // resolution of a page image) is checked when a load needs it.
  explicit PyMuPDFLoader(Json fallback_to_image = true, Json page_dpi = 150);

  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything else); `loaded_elements` is ignored. Options:
  // original_source (the metadata source when given), hyperlink_as_markdown (default true:
  // linked text written "[text](uri)"). ValueError for a page_dpi that is no positive number;
  // OSError for a missing file, PDFDocumentError for one that is no readable PDF.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same, with `sort_elements` called on each page's elements.
  // The same, with `sort_elements` called on each page's elements and the elements handed to
  // `sink` page by page.
  void load_sorted(const std::string& source, const Json& options, const SortElements& sort_elements,
                   const ElementSink& sink);
  std::string type_name() const override { return "PyMuPDFLoader"; }
  AttributeMap attribute_map() const override { return settings_.attribute_map(); }

  PyMuPDFSettingsStore& settings() { return settings_; }

  // Steps of the load, each replaceable by a host's subclass.
  // The elements of one page, as `load` reads it before the page image fallback and the sort:
  // `page_idx` (from 0) numbers them, `element_metadata` gives their source fields; option
  // hyperlink_as_markdown as for `load` (options: a dict or none).
  std::vector<model::Element> extract_elements_from_page(const DocumentPage& page, int64_t page_idx,
                                                         const model::ElementMetadata& element_metadata,
                                                         const Json& options) const;
  // One text block of a page whose remaining links are `links` (see text_block_element).
  TextBlockResult extract_text_element(const platform::pdf::Block& text_instance, int64_t page_idx,
                                       const model::ElementMetadata& element_metadata, int64_t page_layout_width,
                                       int64_t page_layout_height, std::vector<platform::pdf::Link> links,
                                       const Json& options) const;
  // Adds one span's weight to its style.
  void update_font_size_frequency(FontStyleFrequency& font_style_frequency, const platform::pdf::Span& span) const {
    pdf::update_font_size_frequency(font_style_frequency, span);
  }

 private:
  // Each text block as one element, its styles counted through the frequency step.
  TextBlockReader text_block_reader() const;
  // Each text block through the text block step (the step-by-step load).
  TextBlockReader text_block_step(const Json& options) const;

  PyMuPDFSettingsStore settings_;
};

// The element of one text block, or nullopt when its text is blank. The text joins the
// block's lines with one space where neither side has white space and a line's spans as they
// are, linked spans written "[text](uri)" when the page asks for markdown; each link found is
// used up for the rest of the page, also when the block gives no element. The style weights
// count the characters of each (size, font, color), heaviest first, ties in the order met.
std::optional<model::Element> text_block_element(const platform::pdf::Block& block, PyMuPDFPage& page,
                                                 const FontStyleCounter& count_style = update_font_size_frequency);

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::PyMuPDFLoader> = step_table(
    step<&loader::pdf::PyMuPDFLoader::extract_elements_from_page>(
        "_extract_elements_from_page", {"page", "page_idx", "element_metadata", "options"}),
    step<&loader::pdf::PyMuPDFLoader::extract_text_element>(
        "_extract_text_element", {"text_instance", "page_idx", "element_metadata", "page_layout_width",
                                  "page_layout_height", "links", "options"}),
    step<&loader::pdf::PyMuPDFLoader::update_font_size_frequency>("_update_font_size_frequency",
                                                                   {"font_style_frequency", "span"}));
}  // namespace sorvane::common
