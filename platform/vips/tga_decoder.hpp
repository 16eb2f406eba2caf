#pragma once
// Truevision TGA pictures: colour-mapped (8-bit indices), true colour (15, 16, 24 and 32 bits)
// and grey (8 bits, or 16 with alpha), raw or run-length coded, in any of the four
// orientations. The format has no signature: a reader tries it after every other one declined.

#include <string_view>

#include "platform/vips/raster.hpp"

namespace sorvane::platform::vips {

class TgaDecoder {
 public:
  // Whether the 18-byte header describes a picture of a kind this decoder reads.
  static bool recognises(std::string_view bytes);
  // Grey, grey + alpha, RGB or RGBA. ValueError for a damaged, truncated or oversized file.
  static Raster decode(std::string_view bytes);
};

}  // namespace sorvane::platform::vips
