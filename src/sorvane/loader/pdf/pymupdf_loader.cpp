/*
 * Makes one element of each text block of a PDF page, with its text, links and ranked font styles,
 * and starts the page walk done by load_pymupdf_pages. A load takes one of two routes: with no
 * step replaced, the block reader goes straight to the walk; otherwise a page reader is passed
 * that runs the page, block and counting steps through call_step. The built-in steps of both
 * routes end in text_block_element. The blocks of a page share its unused links, and each block
 * removes those it matches, so the order of the blocks matters.
 */
#include "sorvane/loader/pdf/pymupdf_loader.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

namespace {

// Heaviest first, equal weights in the order met: [size, family, color] each.
Json sorted_styles(FontStyleFrequency& styles) {
  // The sort has to be stable for ties to keep their order: weights A 5, B 9, C 5 give B, A, C.
  // The first entry then supplies the block's font fields.
  std::stable_sort(styles.begin(), styles.end(),
                   [](const FontStyleWeight& a, const FontStyleWeight& b) { return a.weight > b.weight; });
  Json out = Json::array();
  for (const auto& style : styles) out.push_back(Json::array({style.size, style.family, style.color}));
  return out;
}

}  // namespace

// Size and color are normalized before the search, so spans of size 11.8 and 12.2 in the same font
// and color both count toward style 12. The weight is in code points, not bytes, so accented or
// non-Latin text does not weigh more for its encoding.
void update_font_size_frequency(FontStyleFrequency& font_style_frequency, const platform::pdf::Span& span) {
  const int64_t size = font_size_of(span.size);
  std::string color = font_color_of(span.color);
  const auto weight = static_cast<int64_t>(base::code_points(span.text));
  for (auto& style : font_style_frequency)
    if (style.size == size && style.color == color && style.family == span.font) {
      style.weight += weight;
      return;
    }
  font_style_frequency.push_back({size, span.font, std::move(color), weight});
}

std::optional<model::Element> text_block_element(const platform::pdf::Block& block, PyMuPDFPage& page,
                                                 const FontStyleCounter& count_style) {
  std::string text;
  FontStyleFrequency styles;
  Json links = Json::array();
  std::string line_text;
  for (const auto& line : block.lines) {
    base::poll_stop();  // a block of many lines
    line_text.clear();
    for (const auto& span : line.spans) {
      // take_link removes the link it returns, so a later span over the same area cannot match
      // that link again and the address is written once.
      if (auto uri = page.take_link(span.bbox)) {
        if (page.hyperlink_as_markdown()) line_text += "[" + span.text + "](" + *uri + ")";
        else line_text += span.text;
        links.push_back(std::move(*uri));
      } else {
        line_text += span.text;
      }
      // The count uses the span itself rather than line_text, so the brackets and address added
      // for markdown do not add to a style's weight.
      count_style(styles, span);
    }
    // "Total" followed by "amount" becomes "Total amount", while "Total " followed by "amount" is
    // joined as it is. The first test keeps a space from being put before the first text.
    if (!text.empty() && !base::ends_with_space(text) && !base::starts_with_space(line_text) &&
        !base::joins_without_space(text, line_text))
      text += ' ';
    text += line_text;
  }
  // This is a view into text, so text must stay unchanged until the element copies it at the end.
  const std::string_view stripped = base::strip_space(text);
  if (stripped.empty()) return std::nullopt;

  Json sorted = sorted_styles(styles);
  const model::ElementMetadata& base = page.base();
  // Only source, type and load time come from the page's base metadata; everything else is set on
  // this new object, so nothing of one block reaches the next.
  model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
  // A block with text has at least one span, so there is a dominant style (unless a replaced
  // count left none).
  if (sorted.empty()) throw IndexError("list index out of range (the block's font styles are empty)");
  metadata.set("font_size", sorted[0][0]);
  metadata.set("font_family", sorted[0][1]);
  metadata.set("font_color", sorted[0][2]);
  metadata.set("coordinates", coordinates_of(block.bbox));
  metadata.set("links", std::move(links));
  metadata.set("layout_width", page.layout_width());
  metadata.set("layout_height", page.layout_height());
  metadata.set("page_number", page.index() + 1);
  // Moved last, because the three font fields above are read from its first entry.
  metadata.set("sorted_element_format", std::move(sorted));
  return model::Element(std::string(stripped), std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
}

PyMuPDFLoader::PyMuPDFLoader(Json fallback_to_image, Json page_dpi)
    : settings_({std::move(fallback_to_image), std::move(page_dpi)}) {}

// Shares load_sorted with the sorting callers: it passes no sort function and gathers what arrives
// at the sink.
Json PyMuPDFLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_sorted(source, options, nullptr, sink); });
}

// The returned reader holds a pointer to this loader and must not outlive it. Styles are counted
// through call_step, so a replaced frequency step also takes effect when extract_text_element uses
// this reader.
TextBlockReader PyMuPDFLoader::text_block_reader() const {
  return [this](const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out) {
    const auto count_style = [this](FontStyleFrequency& styles, const platform::pdf::Span& span) {
      common::call_step<&PyMuPDFLoader::update_font_size_frequency>(*this, styles, span);
    };
    if (auto element = text_block_element(block, page, count_style)) out.push_back(std::move(*element));
  };
}

// Captures options by reference as well as the loader, so the reader may be used only while both
// exist; extract_elements_from_page uses it within its own call.
TextBlockReader PyMuPDFLoader::text_block_step(const Json& options) const {
  return [this, &options](const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out) {
    auto [element, links] = common::call_step<&PyMuPDFLoader::extract_text_element>(
        *this, block, page.index(), page.base(), page.layout_width(), page.layout_height(), page.links(), options);
    // The step works on links handed to it and returns those left. Without storing them back, the
    // next block could match a link already used.
    page.set_links(std::move(links));
    if (element) out.push_back(std::move(*element));
  };
}

void PyMuPDFLoader::load_sorted(const std::string& source, const Json& options, const SortElements& sort_elements,
                                const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PyMuPDF Loader");
  const auto logger = platform::logging::LoggerManager().get_logger(type_name());
  if (!common::any_step_replaced<PyMuPDFLoader>(*this)) {
    // settings_.get() returns a copy, so a setting changed during the load does not affect it.
    load_pymupdf_pages(source, options, settings_.get(), sort_elements, text_block_reader(), sink, logger);
    return;
  }
  const PageReader read_page = [&](const DocumentPage& page, int64_t page_idx, const model::ElementMetadata& base) {
    return common::call_step<&PyMuPDFLoader::extract_elements_from_page>(*this, page, page_idx, base, options);
  };
  // No block reader is needed here, since load_pymupdf_pages returns from its page reader branch
  // before it would use one. The lambda refers to local variables and is used only during this
  // call.
  load_pymupdf_pages(source, options, settings_.get(), sort_elements, nullptr, sink, logger, &read_page);
}

std::vector<model::Element> PyMuPDFLoader::extract_elements_from_page(const DocumentPage& page, int64_t page_idx,
                                                                      const model::ElementMetadata& element_metadata,
                                                                      const Json& options) const {
  check_page_options(options);
  return extract_pymupdf_page_elements(page, page_idx, element_metadata, options, text_block_step(options),
                                       platform::logging::LoggerManager().get_logger(type_name()));
}

// Rebuilds a page context from the arguments, runs the ordinary block reader on it and returns the
// links that remain, so one block can be read without the page walk.
TextBlockResult PyMuPDFLoader::extract_text_element(const platform::pdf::Block& text_instance, int64_t page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    int64_t page_layout_width, int64_t page_layout_height,
                                                    std::vector<platform::pdf::Link> links,
                                                    const Json& options) const {
  check_page_options(options);
  PyMuPDFPage page(page_idx, element_metadata, page_layout_width, page_layout_height, std::move(links),
                   hyperlink_as_markdown_option(options));
  std::vector<model::Element> out;
  text_block_reader()(text_instance, page, out);
  std::optional<model::Element> element;
  // The reader adds at most one element per block, so the first is the whole result.
  if (!out.empty()) element = std::move(out.front());
  return {std::move(element), page.links()};
}

}  // namespace sorvane::loader::pdf
