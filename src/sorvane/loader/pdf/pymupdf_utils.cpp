/*
 * Prepares images, link matches and page pictures for the PDF loaders. An embedded image with a
 * transform is decoded, brought from CMYK to RGB if needed, sized, capped and redrawn through
 * libvips, then stored as base64 PNG in an image element; one without a transform keeps its bytes.
 * For a whole page, the rendering is made as base64 first and then wrapped into an element. The
 * element builders take only source, source type and load time from the base metadata and set the
 * rest themselves.
 */
#include "sorvane/loader/pdf/pymupdf_utils.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/vips/own_pixels.hpp"
#include "platform/vips/vips_image.hpp"
#include "base/errors.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"

namespace sorvane::loader::pdf {

namespace {

using platform::vips::Image;
using platform::vips::image_failure;
using platform::vips::OwnPixels;
using platform::vips::Ref;
using platform::vips::run_uncached;
using platform::vips::start_vips;

// Our own references to libvips' argument arrays, released on every path.
using DoubleArray = std::unique_ptr<VipsArrayDouble, void (*)(VipsArrayDouble*)>;
using IntArray = std::unique_ptr<VipsArrayInt, void (*)(VipsArrayInt*)>;
// One overload for each array type; the deleter type of the unique_ptr selects the right one.
void release_area(VipsArrayDouble* array) { vips_area_unref(VIPS_AREA(array)); }
void release_area(VipsArrayInt* array) { vips_area_unref(VIPS_AREA(array)); }

// Reads an image from memory or throws. The pixel count is checked before the full decode, so an
// oversized image is refused without computing all its pixels.
OwnPixels decode(std::string_view bytes) {
  Image image = platform::vips::load_picture(bytes, "cannot identify the image");
  if (!image.get()) image_failure("cannot identify the image");
  // Widened before multiplying, because 50000 x 50000 is 2.5 billion and would overflow a 32-bit
  // int.
  const int64_t pixels = static_cast<int64_t>(vips_image_get_width(image.get())) * vips_image_get_height(image.get());
  if (pixels > MAX_DECODED_IMAGE_PIXELS)
    throw ValueError("the image has " + std::to_string(pixels) + " pixels, more than the limit of " +
                     std::to_string(MAX_DECODED_IMAGE_PIXELS));
  // Decoded whole now, so that a damaged file fails here and not half-way through drawing.
  return OwnPixels::computed(image.get(), "cannot decode the image");
}

// a * b / 255 rounded to nearest without a division, for values from 0 to 255. For 100 and 200: t
// is 20128, t >> 8 is 78, and (78 + 20128) >> 8 is 78, where the exact quotient is 78.43.
uint8_t muldiv255(int a, int b) {
  const int t = a * b + 128;
  return static_cast<uint8_t>(((t >> 8) + t) >> 8);
}

// CMYK to RGB without color management: each channel is (255 - ink)(255 - black) / 255,
// rounded; other bands (an alpha) are dropped.
OwnPixels cmyk_to_rgb(const OwnPixels& cmyk) {
  const std::string what = "cannot convert the CMYK image";
  // The loop below reads one byte per band, so other sample formats are cast first.
  const Image uchar = run_uncached("cast", what, "in", cmyk.get(), "format", VIPS_FORMAT_UCHAR);
  const OwnPixels bytes = OwnPixels::computed(uchar.get(), what);
  const int width = vips_image_get_width(bytes.get());
  const int height = vips_image_get_height(bytes.get());
  const int bands = vips_image_get_bands(bytes.get());
  OwnPixels rgb(width, height, 3, VIPS_FORMAT_UCHAR, what);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = bytes.row(y);
    uint8_t* to = rgb.row(y);
    // The input advances by its own band count and the output by three, which is how bands after
    // the fourth are skipped.
    for (int x = 0; x < width; ++x, in += bands, to += 3) {
      // Ink 100 with black 55 gives keep = 200 and 200 - 78 = 122, against an exact 121.57. The
      // product term is at most `keep`, so the subtraction cannot go below zero.
      const int keep = 255 - in[3];
      for (int channel = 0; channel < 3; ++channel)
        to[channel] = static_cast<uint8_t>(keep - muldiv255(in[channel], keep));
    }
  }
  return rgb;
}

// The band count is tested too because the conversion reads a fourth band, the black, from every
// pixel.
bool is_cmyk(VipsImage* image) {
  return vips_image_get_interpretation(image) == VIPS_INTERPRETATION_CMYK && vips_image_get_bands(image) >= 4;
}

// The image as PNG, at zlib's `compression` level (1 fastest, 9 smallest), unfiltered.
std::string png_bytes(VipsImage* image, int compression) {
  return platform::vips::saved_uncached("pngsave_buffer", "cannot write the image as PNG", "in", image, "compression",
                                        compression, "filter", VIPS_FOREIGN_PNG_FILTER_NONE);
}

// zlib's level for redrawn images (page renderings have their own writer).
constexpr int REDRAW_COMPRESSION = 6;

// The redraw: the image's pixel grid maps to the page by M = [[a/w, c/h], [b/w, d/h]]; drawn
// at p pixels per page unit, its mapped box is moved to the origin.
struct Redraw {
  std::array<double, 4> m{};  // M row by row
  double p = 0;
  double min_x = 0, min_y = 0;
  int64_t width = 0, height = 0;
};

// Finds the box of the drawn image from its four corners, which is enough because a linear map
// takes a rectangle to a parallelogram. A 100 x 50 image with m = {0, -2, 2, 0} and p = 0.5 sends
// (x, y) to (-y, x), so min_x is -50 and the result is 50 x 100.
void size_redraw(Redraw& r, double w, double h) {
  const std::array<std::array<double, 2>, 4> corners = {{{0, 0}, {w, 0}, {0, h}, {w, h}}};
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [x, y] : corners) {
    const double ox = (r.m[0] * x + r.m[1] * y) * r.p;
    const double oy = (r.m[2] * x + r.m[3] * y) * r.p;
    min_x = std::min(min_x, ox);
    min_y = std::min(min_y, oy);
    max_x = std::max(max_x, ox);
    max_y = std::max(max_y, oy);
  }
  if (!std::isfinite(max_x - min_x) || !std::isfinite(max_y - min_y))
    throw ValueError("the image placement is out of range");
  r.min_x = min_x;
  r.min_y = min_y;
  // Rounded up so that a partly covered last column or row is kept, and at least 1 so that a very
  // thin image still has a pixel.
  r.width = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(max_x - min_x)));
  r.height = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(max_y - min_y)));
}

// Lowers the density until the result has at most MAX_IMAGE_PIXELS pixels.
void cap_redraw(Redraw& r, double w, double h) {
  // An area four times the limit halves the density. Rounding up can leave the new size just over
  // the limit, so the loop tries again, and the factor 0.999 makes each pass lower the density by
  // at least 0.1 percent.
  for (int attempt = 0; r.width * r.height > MAX_IMAGE_PIXELS; ++attempt) {
    // Written as !(p > 0) so that NaN is refused along with zero.
    if (attempt > 200 || !(r.p > 0)) throw ValueError("the image placement is out of range");
    const double area = static_cast<double>(r.width) * static_cast<double>(r.height);
    r.p *= std::min(0.999, std::sqrt(static_cast<double>(MAX_IMAGE_PIXELS) / area));
    size_redraw(r, w, h);
  }
}

}  // namespace

// Redraws an image as it is turned, mirrored, skewed or stretched on the page and returns PNG
// bytes. The transform is a, b, c, d, e, f; the last two, the position, are only checked for being
// finite, since the result is moved to the origin.
std::string fix_image_with_transform(std::string_view image_bytes, const std::vector<double>& transform) {
  if (transform.size() != 6)
    throw ValueError(transform.size() > 6 ? "too many values to unpack (expected 6)"
                                          : "not enough values to unpack (expected 6, got " +
                                                std::to_string(transform.size()) + ")");
  for (double value : transform)
    if (!std::isfinite(value)) throw ValueError("the image transform must hold finite numbers");
  // libvips must be started before the first decode.
  start_vips();
  OwnPixels image = decode(image_bytes);
  // PNG has no CMYK form, so this comes before both places below that write the image.
  if (is_cmyk(image.get())) image = cmyk_to_rgb(image);

  const double a = transform[0], b = transform[1], c = transform[2], d = transform[3];
  const double w = vips_image_get_width(image.get());
  const double h = vips_image_get_height(image.get());
  const double determinant = a * d - b * c;
  const double scale_u = std::hypot(a, b);
  const double scale_v = std::hypot(c, d);
  // A placement flattened to a line or point cannot be redrawn, so the picture is returned
  // unturned, as PNG. This also keeps zero out of the divisions below.
  if (std::abs(determinant) < 1e-12 || scale_u == 0 || scale_v == 0) return png_bytes(image.get(), REDRAW_COMPRESSION);

  Redraw r;
  r.m = {a / w, c / h, b / w, d / h};
  // The larger density is used so that neither axis loses pixels. A 300 x 100 image placed on 100
  // x 100 units has densities 3 and 1; p = 3 gives 300 x 300.
  r.p = std::max(w / scale_u, h / scale_v);
  if (!std::isfinite(r.p)) throw ValueError("the image placement is out of range");
  size_redraw(r, w, h);
  cap_redraw(r, w, h);

  // libvips maps input to output: X = A x + odx with A = p M. Its pixel centres sit at whole
  // coordinates, the redraw's at half ones; the offset carries the difference.
  const double va = r.p * r.m[0], vb = r.p * r.m[1], vc = r.p * r.m[2], vd = r.p * r.m[3];
  // In the 100 x 50 example above, odx = 50 - 0.5 - 0.5 = 49 and ody = 0, so pixel (0, 0) lands in
  // column 49, the last of 50. Without the half-pixel terms it would land in column 50, outside
  // the result.
  const double odx = -r.min_x + 0.5 * (va + vb) - 0.5;
  const double ody = -r.min_y + 0.5 * (vc + vd) - 0.5;
  // Tested again after scaling because the products can overflow or vanish, and affine needs a
  // matrix that can be inverted.
  if (!std::isfinite(va) || !std::isfinite(vb) || !std::isfinite(vc) || !std::isfinite(vd) || !std::isfinite(odx) ||
      !std::isfinite(ody) || std::abs(va * vd - vb * vc) == 0)
    throw ValueError("the image placement is out of range");

  const std::string what = "cannot redraw the image";
  const Ref<VipsInterpolate> bicubic(vips_interpolate_new("bicubic"));
  const DoubleArray matrix(vips_array_double_newv(4, va, vb, vc, vd), release_area);
  // Fixes the output to exactly the size computed above instead of the box libvips would derive
  // itself.
  const IntArray area(vips_array_int_newv(4, 0, 0, static_cast<int>(r.width), static_cast<int>(r.height)),
                      release_area);
  // One zero applies to all bands: uncovered corners become black, or transparent when the image
  // has an alpha band.
  const DoubleArray background(vips_array_double_newv(1, 0.0), release_area);
  const Image turned = run_uncached("affine", what, "in", image.get(), "matrix", matrix.get(), "interpolate",
                                    bicubic.get(), "oarea", area.get(), "odx", odx, "ody", ody, "background",
                                    background.get(), "extend", VIPS_EXTEND_BACKGROUND);
  // Drawn here whole before the save: the save would draw on libvips' worker threads, whose memory
  // stays with the process.
  return png_bytes(OwnPixels::computed(turned.get(), what).get(), REDRAW_COMPRESSION);
}

// Returns nullopt when there are no image bytes. The element's text is the media id in brackets,
// the same id the media in its metadata has. `page_idx` counts from 0 and is stored plus one.
std::optional<model::Element> extract_image_element(const ImageInstance& image_instance, int64_t page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    const Json& page_layout_width, const Json& page_layout_height) {
  if (image_instance.image.empty()) return std::nullopt;
  // Only a transformed image is sure to be PNG; otherwise the content keeps the format it had in
  // the file.
  std::string content = image_instance.transform
                            ? base::base64_encode(fix_image_with_transform(image_instance.image, *image_instance.transform))
                            : base::base64_encode(image_instance.image);
  const auto coordinates = bbox_to_coordinates(image_instance.bbox);
  model::Media media{model::MediaType::IMAGE, std::move(content), model::MediaContentType::BASE64};
  const std::string media_id = media.media_id();

  model::ElementMetadata metadata(element_metadata.source(), element_metadata.source_type(),
                                  element_metadata.loaded_datetime());
  metadata.set("coordinates", Json(coordinates));
  metadata.set("layout_width", page_layout_width);
  metadata.set("layout_height", page_layout_height);
  metadata.set("page_number", page_idx + 1);
  metadata.set("media", Json::array({media.to_dict()}));
  return model::Element("[" + media_id + "]", std::string(model::structure::IMAGE), std::move(metadata));
}

// Returns the index of the first link area that meets the text box, so the order of `link_areas`
// decides between several hits.
std::optional<size_t> find_related_link(const Box& text_rect, const std::vector<Box>& link_areas) {
  const platform::pdf::Rect text{text_rect[0], text_rect[1], text_rect[2], text_rect[3]};
  for (size_t i = 0; i < link_areas.size(); ++i) {
    const Box& r = link_areas[i];
    const double link_height = r[3] - r[1];
    const double link_width = r[2] - r[0];
    // Each side is pulled in by a tenth so that text merely touching a link's edge does not match.
    // A link from x = 100 to 200 counts from 110 to 190, and text starting at 195 misses it.
    const platform::pdf::Rect reduced{r[0] + link_width * 0.1, r[1] + link_height * 0.1, r[2] - link_width * 0.1,
                                      r[3] - link_height * 0.1};
    if (reduced.intersects(text)) return i;
  }
  return std::nullopt;
}

// PDF pages measure 72 units to the inch, so 150 dpi gives a zoom of about 2.083. NaN, infinity,
// zero and negative values throw.
double page_zoom(double dpi) {
  if (!std::isfinite(dpi) || dpi <= 0) throw ValueError("dpi must be a positive number, not " + Json(dpi).dump());
  return dpi / 72;
}

std::string convert_page_to_image_base64(platform::pdf::Page& page, double dpi) {
  const double zoom = page_zoom(dpi);
  const auto [width, height] = page.render_size(zoom);
  // The size is checked before rendering, and each side before the product, which is formed only
  // when both are within the limit. A 612 x 792 page at 150 dpi comes to 1275 x 1650, about 2.1
  // million pixels.
  if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS || width * height > MAX_IMAGE_PIXELS)
    throw ValueError("page " + std::to_string(page.index() + 1) + " rendered at " + Json(dpi).dump() + " dpi would be " +
                     std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the limit of " +
                     std::to_string(MAX_IMAGE_PIXELS));
  return base::base64_encode(page.render_png(zoom));
}

// Wraps a finished page picture into an element covering the whole page. Unlike in
// extract_image_element, `page_number` is stored as given, so the caller supplies the final
// number.
model::Element create_page_element(const std::string& page_image_base64, const Json& page_number, double page_width,
                                   double page_height, const model::ElementMetadata& base_element_metadata,
                                   std::string_view structure) {
  // Layout sizes are in page units, not pixels of the picture; a half goes to the even neighbour,
  // so 594.5 becomes 594 and 595.5 becomes 596.
  const int64_t layout_width = round_half_even(page_width);
  const int64_t layout_height = round_half_even(page_height);
  model::Media media{model::MediaType::IMAGE, page_image_base64, model::MediaContentType::BASE64};
  const std::string media_id = media.media_id();
  model::ElementMetadata metadata(base_element_metadata.source(), base_element_metadata.source_type(),
                                  base_element_metadata.loaded_datetime());
  metadata.set("media", Json::array({media.to_dict()}));
  // A 612 x 792 page is written as [0, 612, 792, 0].
  metadata.set("coordinates", Json::array({0, layout_width, layout_height, 0}));
  metadata.set("layout_width", layout_width);
  metadata.set("layout_height", layout_height);
  metadata.set("page_number", page_number);
  return model::Element("[" + media_id + "]", std::string(structure), std::move(metadata));
}

}  // namespace sorvane::loader::pdf
