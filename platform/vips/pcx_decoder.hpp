#pragma once
// ZSoft PCX pictures: one-bit planes (black and white, or up to four planes through the
// header's 16-colour palette) and 8-bit planes (one plane through the 256-colour palette at the
// end of the file, or grey without it; three planes of red, green and blue), run-length coded.

#include <string_view>

#include "platform/vips/raster.hpp"

namespace sorvane::platform::vips {

class PcxDecoder {
 public:
  static bool recognises(std::string_view bytes);
  // Grey, RGB. ValueError for a damaged, truncated, oversized or unsupported file.
  static Raster decode(std::string_view bytes);
};

}  // namespace sorvane::platform::vips
