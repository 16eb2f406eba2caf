/*
 * Turns each layout container of a PDF page into one element dictionary holding its cleaned text,
 * character styles and rounded box. load gathers what load_each hands to a sink, page after page.
 * load_each has two routes: when a host's subclass replaces a step, each container goes through
 * extract_text_element, otherwise container_element builds the dictionary directly. Both routes
 * rest on clean_container_text, sorted_styles and miner_element, so a change made in one route
 * alone makes their results differ.
 */
#include "sorvane/loader/pdf/pdf_miner_loader.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/model/element.hpp"
#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

using platform::pdf_layout::Container;
using platform::pdf_layout::LineItem;
using platform::pdf_layout::PageLayout;

namespace {

// The styles of a container's characters, counted over its lines; a line standing alone at the
// top level has characters, not lines, as children and counts none.
std::vector<std::pair<int64_t, std::string>> sorted_styles(const PageLayout& layout, const Container& container) {
  StyleCounter styles;
  // item.index points into layout.chars only for Char items, so the separators that the layout
  // inserted are left out. A white space character that is itself a Char does count here, unlike
  // in the word loader.
  if (container.kind == Container::Kind::Box)
    for (uint32_t line : layout.boxes[container.index].lines)
      for (const LineItem& item : layout.lines[line].items)
        if (item.kind == LineItem::Kind::Char) {
          const auto& c = layout.chars[item.index];
          styles.add(c.size, layout.font_name(c));
        }
  return styles.sorted();
}

// The element of one container, or nullopt when its cleaned text is empty.
std::optional<Json> container_element(const MinerPage& page, const Container& container, const Json& base) {
  const PageLayout& layout = page.layout;
  // The text is cleaned first, so that a blank container returns before its styles are counted or
  // its box computed.
  std::string text = clean_container_text(layout.container_text(container));
  if (text.empty()) return std::nullopt;
  return miner_element(std::move(text), base, sorted_styles(layout, container),
                       miner_box(layout.container_box(container), page.height), page);
}

}  // namespace

std::string clean_container_text(const std::string& text) {
  // Line breaks become spaces, except between two characters of a script written without
  // spaces (a Chinese word or Japanese sentence wrapped onto the next line, a vertical column).
  std::string spaced;
  spaced.reserve(text.size());
  // Going byte by byte cannot split a character, because in UTF-8 the byte of a line break never
  // occurs inside a longer sequence. The join test sees the output so far and the raw text after
  // the break: "ab\ncd" becomes "ab cd".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      spaced += text[i];
    } else if (!base::joins_without_space(spaced, std::string_view(text).substr(i + 1))) {
      spaced += ' ';
    }
  }
  std::string collapsed;
  collapsed.reserve(spaced.size());
  for (size_t i = 0; i < spaced.size(); ++i) {
    collapsed += spaced[i];
    // Skips only the one space after the copied space, so longer runs shrink but do not vanish:
    // three spaces leave two, and so do four.
    if (spaced[i] == ' ' && i + 1 < spaced.size() && spaced[i + 1] == ' ') ++i;
  }
  return std::string(base::strip_space(collapsed));
}

Json PDFMinerLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void PDFMinerLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PDF Miner Loader");
  const model::ElementMetadata metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  const Json& base = metadata.model_dump();

  platform::pdf_layout::PdfDocument document(source);
  if (common::any_step_replaced<PDFMinerLoader>(*this)) {
    // Step by step: each container through the element step, on a page the containers share.
    for (int index = 0; index < document.page_count(); ++index) {
      // A new page for each index, because every TextContainer shares ownership of it and a
      // replaced step may keep one. Reading the next page into the same object would change a
      // container that is still held.
      auto page = std::make_shared<MinerPage>();
      read_miner_page(document, index, *page);
      for (const Container& container : page->containers) {
        const std::optional<model::Element> element = common::call_step<&PDFMinerLoader::extract_text_element>(
            *this, TextContainer{page, container}, page->width, page->height, int64_t{index}, metadata);
        if (element) sink(element->to_dict());
      }
    }
    return;
  }
  // One page object serves the whole document here: each dictionary is finished and handed on
  // before read_miner_page fills the page again.
  MinerPage page;
  for (int index = 0; index < document.page_count(); ++index) {
    read_miner_page(document, index, page);
    for (const Container& container : page.containers)
      if (auto element = container_element(page, container, base)) sink(std::move(*element));
  }
}

std::optional<model::Element> PDFMinerLoader::extract_text_element(const TextContainer& element,
                                                                   int64_t page_layout_width, int64_t page_layout_height,
                                                                   int64_t page_number,
                                                                   const model::ElementMetadata& element_metadata) const {
  // The metadata's page_number is the index plus one, which would overflow for the largest 64-bit
  // value.
  if (page_number == std::numeric_limits<int64_t>::max())
    throw ValueError("page_number must be a page index below " + std::to_string(page_number));
  std::string text = clean_container_text(element.text());
  if (text.empty()) return std::nullopt;
  // Goes through call_step rather than straight to sorted_styles, so that a subclass replacing
  // only the style step still takes effect.
  const auto styles = common::call_step<&PDFMinerLoader::extract_sorted_char_styles>(*this, element);
  // The box is converted with the height passed in, not the one stored in the shared page, so a
  // caller giving another height gets other coordinates.
  return model::Element::from_dict(miner_element(std::move(text), element_metadata.model_dump(), styles,
                                                 miner_box(element.box(), page_layout_height), page_layout_width,
                                                 page_layout_height, page_number));
}

std::vector<std::pair<int64_t, std::string>> PDFMinerLoader::extract_sorted_char_styles(
    const TextContainer& element) const {
  // The container's index has meaning only in the layout it was read from, so element.page must be
  // set and be that very page.
  return sorted_styles(element.page->layout, element.container);
}

}  // namespace sorvane::loader::pdf
