#pragma once
// Loads a PDF file through MuPDF as one element per text span (a run of one font, size and
// color) and one per image; a page without either becomes one image of the whole page.

#include <string>
#include <utility>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_pages.hpp"

namespace sorvane::loader::pdf {

class PyMuPDFSpanLoader : public BaseLoader {
 public:
  // Settings and options as PyMuPDFLoader's.
  explicit PyMuPDFSpanLoader(Json fallback_to_image = true, Json page_dpi = 150);

  // As PyMuPDFLoader::load, with the loader name "PyMuPDF Span Loader" in the extension check;
  // every span becomes an element with its text as read (blank texts included), its own
  // style, coordinates and link.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The same, with `sort_elements` called on each page's elements.
  // The same, with `sort_elements` called on each page's elements and the elements handed to
  // `sink` page by page.
  void load_sorted(const std::string& source, const Json& options, const SortElements& sort_elements,
                   const ElementSink& sink);
  std::string type_name() const override { return "PyMuPDFSpanLoader"; }
  AttributeMap attribute_map() const override { return settings_.attribute_map(); }

  PyMuPDFSettingsStore& settings() { return settings_; }

  // Steps of the load, each replaceable by a host's subclass.
  // The elements of one page, as PyMuPDFLoader::extract_elements_from_page with a block's
  // spans through extract_text_elements_per_span.
  std::vector<model::Element> extract_elememts_from_page(const DocumentPage& page, int64_t page_idx,
                                                         const model::ElementMetadata& element_metadata,
                                                         const Json& options) const;
  // The span elements of one text block of a page whose remaining links are `links`, and the
  // links left after it; `page_number` counts pages from 0.
  std::pair<std::vector<model::Element>, std::vector<platform::pdf::Link>> extract_text_elements_per_span(
      const platform::pdf::Block& text_instance, int64_t page_number, const model::ElementMetadata& element_metadata,
      int64_t page_layout_width, int64_t page_layout_height, std::vector<platform::pdf::Link> links,
      const Json& options) const;

 private:
  PyMuPDFSettingsStore settings_;
};

// Appends one element per span of the block, in line and span order.
void span_elements(const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out);

}  // namespace sorvane::loader::pdf

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<loader::pdf::PyMuPDFSpanLoader> = step_table(
    step<&loader::pdf::PyMuPDFSpanLoader::extract_elememts_from_page>(
        "_extract_elememts_from_page", {"page", "page_idx", "element_metadata", "options"}),
    step<&loader::pdf::PyMuPDFSpanLoader::extract_text_elements_per_span>(
        "_extract_text_elements_per_span", {"text_instance", "page_number", "element_metadata", "page_layout_width",
                                            "page_layout_height", "links", "options"}));
}  // namespace sorvane::common
