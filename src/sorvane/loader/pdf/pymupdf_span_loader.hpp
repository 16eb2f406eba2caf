#pragma once
// Loads a PDF file through MuPDF as one element per text span (a run of one font, size and
// color) and one per image; a page without either becomes one image of the whole page.

#include <string>
#include <vector>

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

 private:
  PyMuPDFSettingsStore settings_;
};

// Appends one element per span of the block, in line and span order.
void span_elements(const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out);

}  // namespace sorvane::loader::pdf
