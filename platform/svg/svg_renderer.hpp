#pragma once
// SVG drawings rendered to PNG on librsvg and cairo, when the build includes them. External
// resources are never loaded, and drawings above a pixel cap are refused before any pixel is
// allocated.

#include <string>
#include <string_view>

namespace sorvane::platform::svg {

// The largest drawing rendered, in pixels (width times height).
inline constexpr double MAX_PIXELS = 40e6;

// Whether the build has a renderer.
bool renderer_available();

// PNG bytes of an SVG document (XML text). Raises ValueError when the markup is refused, the
// drawing has no usable size or exceeds MAX_PIXELS, and MissingFeatureError without a renderer.
std::string svg_to_png(std::string_view svg_markup);

}  // namespace sorvane::platform::svg
