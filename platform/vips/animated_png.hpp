#pragma once
// Animated PNG: the frames of the animation control chunks, each composited on the canvas
// as the format prescribes (frame region, blending over or in place of the canvas, and the
// disposal of a frame's region before the next one), each frame written as a PNG file of the
// whole canvas. A default image that is not part of the animation comes first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::vips {

class AnimatedPng {
 public:
  // Compositing works on the whole canvas once per frame: frames x canvas pixels is bounded.
  static constexpr int64_t MAX_ANIMATION_PIXELS = int64_t{1} << 30;

  // The number of pictures the file shows: 0 for bytes that are no animated PNG (no animation
  // control before the image data, or none that declares frames).
  static int frame_count(std::string_view png);
  // Every picture of the animation in order, each a PNG file (RGBA when the PNG has
  // transparency, else RGB). ValueError for a damaged animation.
  static std::vector<std::string> frames(std::string_view png);
};

}  // namespace sorvane::platform::vips
