#pragma once
// Windows and OS/2 bitmaps: 1, 2, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, run-length
// coded (8 and 4 bits) and with colour masks, bottom-up or top-down; and the bitmaps inside
// icons, which carry a one-bit transparency mask after the colour pixels.

#include <string_view>

#include "platform/vips/raster.hpp"

namespace sorvane::platform::vips {

class BmpDecoder {
 public:
  // A run-length picture may declare at most this many pixels per byte of its pixel data: a
  // file of a few bytes cannot make us allocate a canvas of millions of pixels.
  static constexpr int64_t MAX_RUN_LENGTH_EXPANSION = 8192;

  static bool recognises(std::string_view bytes);
  // A whole ".bmp" file; RGB, or RGBA when the colour masks carry alpha. ValueError for a
  // damaged, truncated, oversized or unsupported file.
  static Raster decode(std::string_view bytes);
  // The bitmap of one icon entry (header, palette, pixels, transparency mask); RGBA.
  static Raster decode_icon_bitmap(std::string_view bytes);
};

}  // namespace sorvane::platform::vips
