#include "sorvane/loader/pdf/pdf_miner_loader.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/model/element.hpp"
#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

using platform::pdf_layout::Container;
using platform::pdf_layout::LineItem;
using platform::pdf_layout::PageLayout;

namespace {

// The element of one container, or nullopt when its cleaned text is empty.
std::optional<Json> container_element(const MinerPage& page, const Container& container, const Json& base) {
  const PageLayout& layout = page.layout;
  std::string text = clean_container_text(layout.container_text(container));
  if (text.empty()) return std::nullopt;

  // Styles are counted over the characters of the container's lines; a line standing alone
  // at the top level has characters, not lines, as children and counts none.
  StyleCounter styles;
  if (container.kind == Container::Kind::Box)
    for (uint32_t line : layout.boxes[container.index].lines)
      for (const LineItem& item : layout.lines[line].items)
        if (item.kind == LineItem::Kind::Char) {
          const auto& c = layout.chars[item.index];
          styles.add(c.size, layout.font_name(c));
        }
  return miner_element(std::move(text), base, styles.sorted(), miner_box(layout.container_box(container), page.height),
                       page);
}

}  // namespace

std::string clean_container_text(const std::string& text) {
  // Line breaks become spaces, except between two characters of a script written without
  // spaces (a Chinese word or Japanese sentence wrapped onto the next line, a vertical column).
  std::string spaced;
  spaced.reserve(text.size());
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
    if (spaced[i] == ' ' && i + 1 < spaced.size() && spaced[i + 1] == ' ') ++i;
  }
  return std::string(base::strip_space(collapsed));
}

Json PDFMinerLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void PDFMinerLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PDF Miner Loader");
  const Json base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PDF)).model_dump();

  platform::pdf_layout::PdfDocument document(source);
  MinerPage page;
  for (int index = 0; index < document.page_count(); ++index) {
    read_miner_page(document, index, page);
    for (const Container& container : page.containers)
      if (auto element = container_element(page, container, base)) sink(std::move(*element));
  }
}

}  // namespace sorvane::loader::pdf
