/*
 * Walks the pages of a PDF and sends their elements to a sink as dictionaries, page by page. Text
 * blocks go to a reader given by the caller, image blocks are turned into elements here, and a
 * page that yields nothing can be replaced by a picture of itself. load_pymupdf_pages either holds
 * the document itself or, when given a page reader, shares it and borrows it for short reads, so
 * that replaced steps can use it in between. The page context tracks the links not yet used, and
 * the settings store guards its values with a mutex.
 */
#include "sorvane/loader/pdf/pymupdf_pages.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pymupdf_utils.hpp"
#include "base/json_values.hpp"

namespace sorvane::loader::pdf {

PyMuPDFPage::PyMuPDFPage(int64_t index, const model::ElementMetadata& base, int64_t layout_width,
                         int64_t layout_height, std::vector<platform::pdf::Link> links, bool hyperlink_as_markdown)
    : index_(index),
      base_(base),
      layout_width_(layout_width),
      layout_height_(layout_height),
      hyperlink_as_markdown_(hyperlink_as_markdown) {
  set_links(std::move(links));
}

// Fills links_ and areas_ side by side, so that an index found in areas_ also names the link in
// links_. Calling it again replaces what was left rather than adding to it.
void PyMuPDFPage::set_links(std::vector<platform::pdf::Link> links) {
  links_.clear();
  areas_.clear();
  for (auto& link : links) {
    if (link.uri.empty()) continue;  // only links to outside addresses are written into text
    areas_.push_back({link.from.x0, link.from.y0, link.from.x1, link.from.y1});
    links_.push_back(std::move(link));
  }
}

std::optional<std::string> PyMuPDFPage::take_link(const platform::pdf::Rect& box) {
  if (areas_.empty()) return std::nullopt;
  const auto found = find_related_link({box.x0, box.y0, box.x1, box.y1}, areas_);
  if (!found) return std::nullopt;
  // The address is moved out first, because the erase below destroys the link that holds it.
  std::string uri = std::move(links_[*found].uri);
  links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(*found));
  // Both lists must lose the same position. After link 1 of three is taken, the former link 2 sits
  // at position 1 in both; erasing from one alone would pair later areas with the wrong addresses.
  areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(*found));
  return uri;
}

// Returns a copy made under the lock, so a load can go on with one consistent pair of values while
// the setters change the store.
PyMuPDFSettings PyMuPDFSettingsStore::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void PyMuPDFSettingsStore::set_fallback_to_image(Json value) {
  std::lock_guard lock(mutex_);
  settings_.fallback_to_image = std::move(value);
}

void PyMuPDFSettingsStore::set_page_dpi(Json value) {
  std::lock_guard lock(mutex_);
  settings_.page_dpi = std::move(value);
}

AttributeMap PyMuPDFSettingsStore::attribute_map() const {
  // One get supplies both values, so they belong to the same moment, and the conversion below runs
  // after the lock is released.
  PyMuPDFSettings current = get();
  return {{"fallback_to_image", held_json_stable_value(std::move(current.fallback_to_image))},
          {"page_dpi", held_json_stable_value(std::move(current.page_dpi))}};
}

// Booleans are turned away with a TypeError before any conversion, so true is not taken as a
// resolution of 1. Numbers that are zero, negative or not finite give a ValueError instead.
double checked_dpi(const Json& dpi, const char* name) {
  // An integer of any size is a number: one beyond a real is refused for its size below.
  const std::optional<double> real = dpi.is_boolean() ? std::nullopt : real_number(dpi);
  if (!real) throw TypeError(std::string(name) + " must be a number, not " + host_type_name(dpi));
  // The finite test is needed for NaN too, since comparing NaN with 0 is false and would let it
  // through.
  if (!std::isfinite(*real) || *real <= 0)
    throw ValueError(std::string(name) + " must be a positive number, not " + display_text(dpi));
  return *real;
}

// Halves go to the even neighbour: 10.5 gives 10 and 11.5 gives 12.
int64_t font_size_of(double size) { return round_half_even(size); }

std::string font_color_of(uint32_t color) {
  char text[16];
  // Pads to six digits, so 0xff becomes "#0000ff". A 32-bit value needs at most eight digits,
  // which fits the buffer with the sign and the terminator.
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(color));
  return text;
}

Json coordinates_of(const platform::pdf::Rect& box) {
  return Json(bbox_to_coordinates({box.x0, box.y0, box.x1, box.y1}));
}

// Markdown is on when options are not a dictionary or lack the key; a key that is present is
// judged by its truth value, whatever its type.
bool hyperlink_as_markdown_option(const Json& options) {
  if (!options.is_object()) return true;
  const auto it = options.find("hyperlink_as_markdown");
  return it == options.end() ? true : is_truthy(*it);
}

void check_page_options(const Json& options) {
  if (!options.is_null() && !options.is_object())
    throw TypeError("options must be a dict, not " + host_type_name(options));
}

namespace {

void warn_left_out(const platform::logging::Logger& logger, int index, const std::string& name,
                   const std::string& reason, int inline_number = 0) {
  // A positive inline number takes precedence over the name, and an image with neither is called
  // just "an image". The page index counts from 0, hence the + 1 in the message.
  const std::string image = inline_number > 0 ? "inline image " + std::to_string(inline_number) + " of its content"
                            : name.empty()    ? std::string("an image")
                                              : "image '" + name + "'";
  logger.warning("Page %d: %s is left out, as it cannot be read: %s", index + 1, image, reason);
}

}  // namespace

namespace {

// What the page walk reads of a page.
struct PageContent {
  int index;
  platform::pdf::Rect rect;
  platform::pdf::TextPage text;
  std::vector<platform::pdf::Link> links;
};

// Collects everything the walk needs in one go, so that the page itself is no longer needed once
// this returns.
PageContent read_page(platform::pdf::Page& page) {
  PageContent content{page.index(), page.rect(), page.text_page(), {}};
  content.links = page.links();
  return content;
}

std::vector<model::Element> page_elements(PageContent content, int64_t page_idx, const model::ElementMetadata& base,
                                          const Json& options, const TextBlockReader& read_text_block,
                                          const platform::logging::Logger& logger) {
  const int64_t width = round_half_even(content.rect.width());
  const int64_t height = round_half_even(content.rect.height());
  const platform::pdf::TextPage& text = content.text;
  // One context serves all blocks of the page, which is how a link used by one block becomes
  // unavailable to the following ones.
  PyMuPDFPage context(page_idx, base, width, height, std::move(content.links), hyperlink_as_markdown_option(options));
  // The warnings use the page's own index, while the elements are numbered by page_idx; a direct
  // caller of the page step may pass a different value for the latter.
  const int index = content.index;
  for (const platform::pdf::UnreadableImage& image : text.left_out)
    warn_left_out(logger, index, image.name, image.reason, image.inline_number);

  std::vector<model::Element> elements;
  // Declared outside the loop because image.transform points into it; each image with a transform
  // overwrites it, so the pointer is good only for the current block.
  std::vector<double> transform;
  for (const platform::pdf::Block& block : text.blocks) {
    base::poll_stop();
    if (block.kind == platform::pdf::Block::Kind::Text) {
      read_text_block(block, context, elements);
      continue;
    }
    // The warning does not end the work on this block: it still goes to extract_image_element, and
    // an element is added only if that returns one.
    if (!block.unreadable.empty()) warn_left_out(logger, index, block.name, block.unreadable);
    ImageInstance image{block.image, nullptr, {block.bbox.x0, block.bbox.y0, block.bbox.x1, block.bbox.y1}};
    if (block.transform) {
      transform.assign(block.transform->begin(), block.transform->end());
      image.transform = &transform;
    }
    if (auto element = extract_image_element(image, page_idx, base, width, height))
      elements.push_back(std::move(*element));
  }
  return elements;
}

}  // namespace

std::vector<model::Element> extract_pymupdf_page_elements(platform::pdf::Page& page, int64_t page_idx,
                                                          const model::ElementMetadata& base, const Json& options,
                                                          const TextBlockReader& read_text_block,
                                                          const platform::logging::Logger& logger) {
  return page_elements(read_page(page), page_idx, base, options, read_text_block, logger);
}

std::vector<model::Element> extract_pymupdf_page_elements(const DocumentPage& page, int64_t page_idx,
                                                          const model::ElementMetadata& base, const Json& options,
                                                          const TextBlockReader& read_text_block,
                                                          const platform::logging::Logger& logger) {
  // The document is let go before the blocks are walked: a replaced block step may use it.
  PageContent content = page.document->use([&](platform::pdf::Document& document) {
    // The page is loaded by the index stored in DocumentPage, and it is gone again before the
    // document is released.
    platform::pdf::Page loaded = document.page(page.index);
    return read_page(loaded);
  });
  return page_elements(std::move(content), page_idx, base, options, read_text_block, logger);
}

void load_pymupdf_pages(const std::string& source, const Json& options, const PyMuPDFSettings& settings,
                        const SortElements& sort_elements, const TextBlockReader& read_text_block,
                        const ElementSink& sink, const platform::logging::Logger& logger,
                        const PageReader* read_page) {
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  const bool fallback = is_truthy(settings.fallback_to_image);
  // Checked before the document is opened, and only when the fallback is on, so a bad page_dpi
  // goes unnoticed while it is off. The 0 is not used, as both image branches test fallback first.
  const double dpi = fallback ? checked_dpi(settings.page_dpi, "page_dpi") : 0;

  if (read_page) {
    // Shared ownership lets each DocumentPage carry the document along to the page reader.
    const auto document = std::make_shared<SharedDocument>(source);
    const int count = document->use([](platform::pdf::Document& d) { return d.page_count(); });
    for (int index = 0; index < count; ++index) {
      DocumentPage page{document, index, {}};
      // Borrowed just long enough to read the rectangle. The document is released before the page
      // reader runs, since the built-in page step borrows it again.
      page.rect = document->use([&](platform::pdf::Document& d) { return d.page(index).rect(); });
      std::vector<model::Element> elements = (*read_page)(page, index, base);
      if (elements.empty() && fallback) {
        std::string image = document->use([&](platform::pdf::Document& d) {
          platform::pdf::Page loaded = d.page(index);
          return convert_page_to_image_base64(loaded, dpi);
        });
        elements.push_back(create_page_element(image, index + 1, page.rect.width(), page.rect.height(), base,
                                               model::structure::IMAGE));
      }
      // Runs after the fallback, so the sort function also sees a page image; without one, the
      // order of the walk stays.
      if (sort_elements) elements = sort_elements(std::move(elements));
      // Elements leave only once their page is complete. If a later page throws, the sink has
      // already received those of the earlier pages.
      for (auto& element : elements) sink(std::move(element).to_dict());
    }
    return;
  }

  // Without replaced steps nothing else needs the document, so it is a plain local, and one loaded
  // page serves both the reading and the fallback image.
  platform::pdf::Document document(source);
  for (int index = 0; index < document.page_count(); ++index) {
    platform::pdf::Page page = document.page(index);
    std::vector<model::Element> elements =
        extract_pymupdf_page_elements(page, index, base, options, read_text_block, logger);
    if (elements.empty() && fallback)
      elements.push_back(create_page_element(convert_page_to_image_base64(page, dpi), index + 1, page.rect().width(),
                                             page.rect().height(), base, model::structure::IMAGE));
    if (sort_elements) elements = sort_elements(std::move(elements));
    for (auto& element : elements) sink(std::move(element).to_dict());
  }
}

}  // namespace sorvane::loader::pdf
