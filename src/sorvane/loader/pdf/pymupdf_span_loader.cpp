/*
 * Turns the text blocks of a PDF page into one element per span and runs the load around that
 * work. A load takes one of two routes: the shared page walk calls span_elements directly, or,
 * when a host has replaced a step, each page and block goes through the step calls, which end in
 * the same span_elements unless replaced. The links of a page are the state that spans share: a
 * link taken by one span is gone for later ones, so blocks, lines and spans must be read in order.
 */
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"

#include <utility>

#include "base/interruption.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::loader::pdf {

// Changes `page` as well as `out`: each matched link is removed from the page, so calling this
// twice for one block can give different links.
void span_elements(const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out) {
  const model::ElementMetadata& base = page.base();
  for (const auto& line : block.lines)
    for (const auto& span : line.spans) {
      base::poll_stop();  // a block of many lines
      std::string text = span.text;
      Json links = Json::array();
      // With one link over two spans, the first span gets it and the second is left with an empty
      // `links` list.
      if (auto uri = page.take_link(span.bbox)) {
        // The text must be built before the next line moves the address out of `uri`.
        if (page.hyperlink_as_markdown()) text = "[" + text + "](" + *uri + ")";
        links.push_back(std::move(*uri));
      }
      model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
      metadata.set("font_size", font_size_of(span.size));
      metadata.set("font_family", span.font);
      metadata.set("font_color", font_color_of(span.color));
      metadata.set("coordinates", coordinates_of(span.bbox));
      metadata.set("links", std::move(links));
      metadata.set("layout_width", page.layout_width());
      metadata.set("layout_height", page.layout_height());
      // The index counts from 0 and the stored number from 1, so index 0 is written as page 1.
      metadata.set("page_number", page.index() + 1);
      out.emplace_back(std::move(text), std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
    }
}

PyMuPDFSpanLoader::PyMuPDFSpanLoader(Json fallback_to_image, Json page_dpi)
    : settings_({std::move(fallback_to_image), std::move(page_dpi)}) {}

// `loaded_elements` is ignored, and the empty sort function means no caller reorders the page's
// elements.
Json PyMuPDFSpanLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_sorted(source, options, nullptr, sink); });
}

void PyMuPDFSpanLoader::load_sorted(const std::string& source, const Json& options, const SortElements& sort_elements,
                                    const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PyMuPDF Span Loader");
  const auto logger = platform::logging::LoggerManager().get_logger(type_name());
  // The direct route skips the step calls, so it may be taken only while no step is replaced;
  // otherwise the host's version would not run.
  if (!common::any_step_replaced<PyMuPDFSpanLoader>(*this)) {
    load_pymupdf_pages(source, options, settings_.get(), sort_elements, span_elements, sink, logger);
    return;
  }
  // Captures by reference, which holds because the load calls it before this method returns.
  const PageReader read_page = [&](const DocumentPage& page, int64_t page_idx, const model::ElementMetadata& base) {
    return common::call_step<&PyMuPDFSpanLoader::extract_elememts_from_page>(*this, page, page_idx, base, options);
  };
  load_pymupdf_pages(source, options, settings_.get(), sort_elements, nullptr, sink, logger, &read_page);
}

std::vector<model::Element> PyMuPDFSpanLoader::extract_elememts_from_page(const DocumentPage& page, int64_t page_idx,
                                                                          const model::ElementMetadata& element_metadata,
                                                                          const Json& options) const {
  check_page_options(options);
  // Adapts the replaceable block step to the reader that the page walk expects.
  const TextBlockReader read_block = [&](const platform::pdf::Block& block, PyMuPDFPage& context,
                                         std::vector<model::Element>& out) {
    auto [elements, links] = common::call_step<&PyMuPDFSpanLoader::extract_text_elements_per_span>(
        *this, block, context.index(), context.base(), context.layout_width(), context.layout_height(),
        context.links(), options);
    // Stores the links left over before the next block is read; without this, a link already used
    // would be offered again.
    context.set_links(std::move(links));
    for (auto& element : elements) out.push_back(std::move(element));
  };
  return extract_pymupdf_page_elements(page, page_idx, element_metadata, options, read_block,
                                       platform::logging::LoggerManager().get_logger(type_name()));
}

std::pair<std::vector<model::Element>, std::vector<platform::pdf::Link>>
PyMuPDFSpanLoader::extract_text_elements_per_span(const platform::pdf::Block& text_instance, int64_t page_number,
                                                  const model::ElementMetadata& element_metadata,
                                                  int64_t page_layout_width, int64_t page_layout_height,
                                                  std::vector<platform::pdf::Link> links, const Json& options) const {
  check_page_options(options);
  // A page made for this one block. It keeps a reference to `element_metadata` and is gone before
  // the caller's object can be.
  PyMuPDFPage page(page_number, element_metadata, page_layout_width, page_layout_height, std::move(links),
                   hyperlink_as_markdown_option(options));
  std::vector<model::Element> out;
  span_elements(text_instance, page, out);
  // The remaining links go back to the caller, since the temporary page that tracked them ends
  // here.
  return {std::move(out), page.links()};
}

}  // namespace sorvane::loader::pdf
