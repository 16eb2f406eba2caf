#pragma once
// The load walk that the block and span loaders share: open the file, read every page's
// blocks, make image elements, hand text blocks to the loader, fall back to a page image for
// a page without elements, and let the caller order each page's elements.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "platform/pdf/document.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/stable_value.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/loader/pdf/shared_document.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf {

// Called once per page with the page's elements (also when there are none); what it returns
// replaces them, in its order.
using SortElements = std::function<std::vector<model::Element>(std::vector<model::Element>)>;

// The settings of a PyMuPDF loader, as the caller gave them.
struct PyMuPDFSettings {
  Json fallback_to_image = true;  // read by its truth value
  Json page_dpi = 150;            // a positive number when the fallback is on
};

// The settings of one loader, read by its loads while the host may replace them.
class PyMuPDFSettingsStore {
 public:
  explicit PyMuPDFSettingsStore(PyMuPDFSettings settings) : settings_(std::move(settings)) {}

  PyMuPDFSettings get() const;
  void set_fallback_to_image(Json value);
  void set_page_dpi(Json value);
  // fallback_to_image, then page_dpi, as the cache key of a pipeline reads them.
  AttributeMap attribute_map() const;

 private:
  mutable std::mutex mutex_;
  PyMuPDFSettings settings_;
};

// What a text block reader sees of its page.
class PyMuPDFPage {
 public:
  PyMuPDFPage(int64_t index, const model::ElementMetadata& base, int64_t layout_width, int64_t layout_height,
              std::vector<platform::pdf::Link> links, bool hyperlink_as_markdown);

  int64_t index() const { return index_; }  // zero-based
  const model::ElementMetadata& base() const { return base_; }
  int64_t layout_width() const { return layout_width_; }
  int64_t layout_height() const { return layout_height_; }
  bool hyperlink_as_markdown() const { return hyperlink_as_markdown_; }

  // The target of the first remaining link that falls on the box (see find_related_link),
  // which is then used up for the rest of the page; nullopt when none does.
  std::optional<std::string> take_link(const platform::pdf::Rect& box);

  // The links not used up yet, in the page's order; and a new such list (a replaced step's
  // answer), of which only links to outside addresses are kept.
  const std::vector<platform::pdf::Link>& links() const { return links_; }
  void set_links(std::vector<platform::pdf::Link> links);

 private:
  int64_t index_;
  const model::ElementMetadata& base_;
  int64_t layout_width_;
  int64_t layout_height_;
  std::vector<platform::pdf::Link> links_;
  std::vector<Box> areas_;
  bool hyperlink_as_markdown_;
};

// The hyperlink_as_markdown option of a load (true when absent).
bool hyperlink_as_markdown_option(const Json& options);
// The options a page step is handed: a dict or none; TypeError naming them otherwise.
void check_page_options(const Json& options);

// Appends the elements of one text block to the page's elements.
using TextBlockReader =
    std::function<void(const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out)>;

// The elements of one page, before the page image fallback and the sort: each text block
// through `read_text_block`, each image block with image bytes as an image element, in the
// page's order; `page_idx` (from 0) numbers them. Option: hyperlink_as_markdown (default
// true). An image that cannot be read is left out with a warning on `logger` naming the page
// and the image.
std::vector<model::Element> extract_pymupdf_page_elements(platform::pdf::Page& page, int64_t page_idx,
                                                          const model::ElementMetadata& base, const Json& options,
                                                          const TextBlockReader& read_text_block,
                                                          const platform::logging::Logger& logger);

// The same for a page of a shared document, read while the document is held and walked after.
std::vector<model::Element> extract_pymupdf_page_elements(const DocumentPage& page, int64_t page_idx,
                                                          const model::ElementMetadata& base, const Json& options,
                                                          const TextBlockReader& read_text_block,
                                                          const platform::logging::Logger& logger);

// The elements of one page of a load that runs its steps one by one (a host replaced one).
using PageReader =
    std::function<std::vector<model::Element>(const DocumentPage& page, int64_t page_idx, const model::ElementMetadata& base)>;

// The whole load after the extension check: base metadata (source type pdf, `original_source`
// when given), every page in order, and the element list. ValueError for a page_dpi that is no
// positive number when the fallback is on (TypeError when it is no number), before the file is
// opened; the document's read errors pass as they are. An image that cannot be read is left
// out with a warning on `logger` naming its page and the image; the rest of the page stays.
// Each page's elements go to `sink` once the page is read (and ordered). With `read_page`, the
// document is shared and each page is read by it (the step-by-step load) rather than by
// `read_text_block` over the page's blocks.
void load_pymupdf_pages(const std::string& source, const Json& options, const PyMuPDFSettings& settings,
                        const SortElements& sort_elements, const TextBlockReader& read_text_block,
                        const ElementSink& sink, const platform::logging::Logger& logger,
                        const PageReader* read_page = nullptr);

// The dpi setting as a number: TypeError when it is none, ValueError when it is not positive
// and finite.
double checked_dpi(const Json& dpi, const char* name);

// Span measures as the loaders write them.
int64_t font_size_of(double size);                 // rounded half to even
std::string font_color_of(uint32_t color);         // "#rrggbb", lower case
Json coordinates_of(const platform::pdf::Rect& box);  // bbox_to_coordinates

}  // namespace sorvane::loader::pdf
