#pragma once
// Windows icons: a directory of pictures of several sizes, each stored as a PNG file or as a
// bitmap with a transparency mask. The icon's picture is its largest entry (most pixels, then
// most bits per pixel), as image readers show an icon.

#include <string_view>
#include <variant>

#include "platform/vips/raster.hpp"

namespace sorvane::platform::vips {

class IcoDecoder {
 public:
  static bool recognises(std::string_view bytes);
  // The largest entry: the bytes of its PNG file (a view into `bytes`), or its bitmap decoded
  // to RGBA. ValueError for a damaged or truncated icon.
  static std::variant<std::string_view, Raster> largest_picture(std::string_view bytes);
};

}  // namespace sorvane::platform::vips
