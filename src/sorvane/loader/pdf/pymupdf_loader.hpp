#pragma once
// Loads a PDF file through MuPDF as one element per text block (with its dominant font
// style, the ranked styles met in it, its links and coordinates) and one per image; a page
// without either becomes one image of the whole page.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvane/common/host_overrides.hpp"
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

// A subclass's own `_update_font_size_frequency` counts the style of every span `load`
// reads.
enum class PyMuPDFLoaderStep { kUpdateFontSizeFrequency, kCount };
constexpr common::StepNames<PyMuPDFLoaderStep> step_names(PyMuPDFLoaderStep) {
  return {{PyMuPDFLoaderStep::kUpdateFontSizeFrequency, "_update_font_size_frequency"}};
}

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
  // The elements of one page of an open document, as `load` reads it before the page image
  // fallback and the sort: `page_idx` (from 0) numbers them, `element_metadata` gives their
  // source fields; option hyperlink_as_markdown as for `load`.
  std::vector<model::Element> extract_elements_from_page(platform::pdf::Page& page, int64_t page_idx,
                                                         const model::ElementMetadata& element_metadata,
                                                         const Json& options) const;
  std::string type_name() const override { return "PyMuPDFLoader"; }
  AttributeMap attribute_map() const override { return settings_.attribute_map(); }

  PyMuPDFSettingsStore& settings() { return settings_; }

  // The style count of each span of a text block as `load` runs it; a derived class may
  // replace it.
  virtual void count_font_style(FontStyleFrequency& font_style_frequency, const platform::pdf::Span& span) const {
    update_font_size_frequency(font_style_frequency, span);
  }

 private:
  // Each text block as one element, its styles counted through count_font_style.
  TextBlockReader text_block_reader() const;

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
