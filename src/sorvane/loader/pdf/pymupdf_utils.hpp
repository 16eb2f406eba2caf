#pragma once
// Helpers of the PDF loaders that read pages through MuPDF: redrawing an image the way the
// page places it, image and page elements, page rendering to base64 PNG, and the link that
// covers a piece of text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf/document.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf {

// The largest image (in pixels) that a redrawn image or a page rendering may have.
inline constexpr int64_t MAX_IMAGE_PIXELS = 40'000'000;
// The largest decoded image that is redrawn at all.
inline constexpr int64_t MAX_DECODED_IMAGE_PIXELS = 100'000'000;

// The pixels of an encoded image (any format libvips reads) redrawn under the affine placement
// `transform` = (a, b, c, d, e, f) and written as PNG: (a, b) is the page vector of the image's
// width edge, (c, d) that of its height edge; the translation (e, f) is not used. A CMYK image
// is turned into RGB first. The output density follows the denser image axis; a placement
// whose result would exceed MAX_IMAGE_PIXELS is drawn at the highest density that keeps it
// within. A degenerate placement (|ad - bc| < 1e-12, or an edge of length 0) gives the image
// unchanged, as PNG. ValueError when `transform` is not six finite numbers, when the bytes are
// no image or when the image exceeds MAX_DECODED_IMAGE_PIXELS.
std::string fix_image_with_transform(std::string_view image_bytes, const std::vector<double>& transform);

// An image block as the loaders see it.
struct ImageInstance {
  std::string_view image;                       // the encoded image; empty: no image
  const std::vector<double>* transform = nullptr;  // the placement, when the block has one
  Box bbox{};                                   // x0, y0, x1, y1, y downward
};

// The element of an image block, or nullopt when the block holds no image bytes: text
// "[<media id>]", structure "image", and the base metadata's three fields followed by
// coordinates, layout_width, layout_height (as given), page_number (page_idx + 1) and media
// (the base64 image: redrawn as PNG when the block has a placement, else the bytes as given).
std::optional<model::Element> extract_image_element(const ImageInstance& image_instance, int64_t page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    const Json& page_layout_width, const Json& page_layout_height);

// The position in `link_areas` of the first link whose area, shrunk by a tenth of its width
// at the left and at the right and by a tenth of its height at the top and at the bottom,
// overlaps `text_rect` in a region of positive area; nullopt when none does.
std::optional<size_t> find_related_link(const Box& text_rect, const std::vector<Box>& link_areas);

// The zoom of a page rendering at `dpi`: dpi / 72. ValueError when dpi is not a positive
// finite number.
double page_zoom(double dpi);

// The page rendered at `dpi` (zoom dpi / 72) as base64 PNG. ValueError when dpi is not a
// positive finite number or the rendering would exceed MAX_IMAGE_PIXELS; the page's read
// errors pass as they are.
std::string convert_page_to_image_base64(platform::pdf::Page& page, double dpi = 150);

// The element standing for a whole page: text "[<media id>]", the given structure, and the
// base metadata's three fields followed by media (the page image), coordinates
// [0, width, height, 0], layout_width, layout_height (the page's size rounded half to even)
// and page_number (as given).
model::Element create_page_element(const std::string& page_image_base64, const Json& page_number, double page_width,
                                   double page_height, const model::ElementMetadata& base_element_metadata,
                                   std::string_view structure = model::structure::IMAGE);

}  // namespace sorvane::loader::pdf
