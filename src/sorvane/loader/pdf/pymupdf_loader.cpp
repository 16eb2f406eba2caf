#include "sorvane/loader/pdf/pymupdf_loader.hpp"

#include <algorithm>
#include <utility>

#include "sorvane/loader/loader_utils.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

namespace {

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Style weights in the order each style is first met.
class StyleWeights {
 public:
  void add(const platform::pdf::Span& span) {
    const int64_t size = font_size_of(span.size);
    const size_t weight = code_points(span.text);
    for (auto& entry : entries_)
      if (entry.size == size && entry.color == span.color && entry.family == span.font) {
        entry.weight += weight;
        return;
      }
    entries_.push_back({size, span.font, span.color, weight});
  }

  // Heaviest first; equal weights keep the order met.
  Json sorted() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
    Json out = Json::array();
    for (const auto& entry : entries_) out.push_back(Json::array({entry.size, entry.family, font_color_of(entry.color)}));
    return out;
  }

 private:
  struct Entry {
    int64_t size;
    std::string family;
    uint32_t color;
    size_t weight;
  };
  std::vector<Entry> entries_;
};

}  // namespace

std::optional<model::Element> text_block_element(const platform::pdf::Block& block, PyMuPDFPage& page) {
  std::string text;
  StyleWeights styles;
  Json links = Json::array();
  std::string line_text;
  for (const auto& line : block.lines) {
    line_text.clear();
    for (const auto& span : line.spans) {
      if (auto uri = page.take_link(span.bbox)) {
        if (page.hyperlink_as_markdown()) line_text += "[" + span.text + "](" + *uri + ")";
        else line_text += span.text;
        links.push_back(std::move(*uri));
      } else {
        line_text += span.text;
      }
      styles.add(span);
    }
    if (!text.empty() && !base::ends_with_space(text) && !base::starts_with_space(line_text)) text += ' ';
    text += line_text;
  }
  const std::string_view stripped = base::strip_space(text);
  if (stripped.empty()) return std::nullopt;

  Json sorted = styles.sorted();
  const model::ElementMetadata& base = page.base();
  model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
  // A block with text has at least one span, so there is a dominant style.
  metadata.set("font_size", sorted[0][0]);
  metadata.set("font_family", sorted[0][1]);
  metadata.set("font_color", sorted[0][2]);
  metadata.set("coordinates", coordinates_of(block.bbox));
  metadata.set("links", std::move(links));
  metadata.set("layout_width", page.layout_width());
  metadata.set("layout_height", page.layout_height());
  metadata.set("page_number", page.index() + 1);
  metadata.set("sorted_element_format", std::move(sorted));
  return model::Element(std::string(stripped), std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
}

PyMuPDFLoader::PyMuPDFLoader(Json fallback_to_image, Json page_dpi)
    : settings_({std::move(fallback_to_image), std::move(page_dpi)}) {}

Json PyMuPDFLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  Json out = Json::array();
  load_sorted(source, options, nullptr, append_to(out));
  return out;
}

void PyMuPDFLoader::load_sorted(const std::string& source, const Json& options, const SortElements& sort_elements,
                                const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PyMuPDF Loader");
  load_pymupdf_pages(
      source, options, settings_.get(), sort_elements,
      [](const platform::pdf::Block& block, PyMuPDFPage& page, std::vector<model::Element>& out) {
        if (auto element = text_block_element(block, page)) out.push_back(std::move(*element));
      },
      sink);
}

}  // namespace sorvane::loader::pdf
