/*
 * Turns SVG markup into PNG bytes held in memory. svg_to_png parses the markup, settles a size in
 * pixels, checks it, draws on a cairo image surface and has append_png collect the encoded output.
 * Small owner structs release the handle, surface and error however the function is left. Without
 * SORVANE_HAS_RSVG the same two functions are still defined, so callers compile either way and can
 * ask renderer_available first.
 */
#include "platform/svg/svg_renderer.hpp"

#include <cmath>

#include "base/errors.hpp"

#ifdef SORVANE_HAS_RSVG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace sorvane::platform::svg {

#ifdef SORVANE_HAS_RSVG

namespace {

struct GErrorHolder {
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError* error = nullptr;
  std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool renderer_available() { return true; }

std::string svg_to_png(std::string_view svg_markup) {
  GErrorHolder error;
  // No base file: librsvg then resolves no external reference.
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg_markup.data()),
                                                 svg_markup.size(), &error.error);
  if (!handle) throw ValueError("SVG markup refused: " + error.message());
  struct Unref {
    RsvgHandle* handle;
    ~Unref() { g_object_unref(handle); }
  } unref{handle};
  // Set before the size is asked for, because physical units are converted with it: 1in becomes 96
  // pixels.
  rsvg_handle_set_dpi(handle, 96.0);

  gdouble width = 0;
  gdouble height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    // Relative or missing width and height: the view box's size, else the content's extent.
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength length_width{};
    RsvgLength length_height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &length_width, &has_height, &length_height, &has_viewbox,
                                         &viewbox);
    if (has_viewbox) {
      width = viewbox.width;
      height = viewbox.height;
    } else {
      RsvgRectangle ink{};
      RsvgRectangle logical{};
      if (!rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr))
        throw ValueError("SVG drawing has no size");
      // The surface starts at the origin, so the offset counts too: content at x 10 that is 50
      // wide needs 60.
      width = logical.x + logical.width;
      height = logical.y + logical.height;
    }
  }
  // NaN is not below 0.5 either, so it takes the isfinite tests to refuse it.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0.5 || height < 0.5)
    throw ValueError("SVG drawing has no usable size");
  const double pixel_width = std::ceil(width);
  const double pixel_height = std::ceil(height);
  // Multiplied as doubles, so the product cannot wrap; as both sides are at least 1, passing also
  // means that each fits the int casts below.
  if (pixel_width * pixel_height > MAX_PIXELS)
    throw ValueError("SVG drawing of " + std::to_string(static_cast<long long>(pixel_width)) + "x" +
                     std::to_string(static_cast<long long>(pixel_height)) + " pixels exceeds the limit");

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width),
                                                        static_cast<int>(pixel_height));
  struct Surface {
    cairo_surface_t* surface;
    ~Surface() { cairo_surface_destroy(surface); }
  } surface_owner{surface};
  // cairo reports a failed allocation through the surface's status and not by a null pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw ValueError("cannot allocate the SVG surface");
  cairo_t* cr = cairo_create(surface);
  // Keeps the unrounded size, so a drawing 100.2 wide is drawn at its own scale on 101 pixels.
  const RsvgRectangle viewport{0, 0, width, height};
  const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, &error.error);
  // Released before the result is tested, so the throw below does not leak it.
  cairo_destroy(cr);
  if (!drawn) throw ValueError("SVG rendering failed: " + error.message());
  cairo_surface_flush(surface);
  std::string png;
  if (cairo_surface_write_to_png_stream(surface, append_png, &png) != CAIRO_STATUS_SUCCESS)
    throw ValueError("PNG encoding failed");
  return png;
}

#else

bool renderer_available() { return false; }

std::string svg_to_png(std::string_view) { throw MissingFeatureError("SVG rendering is not part of this build"); }

#endif

}  // namespace sorvane::platform::svg
