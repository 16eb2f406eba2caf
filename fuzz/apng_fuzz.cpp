// Feeds arbitrary bytes to the animated-PNG reader: chunk walk, frame count, and for small
// canvases every frame decoded, composited and written as PNG.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/errors.hpp"
#include "platform/vips/animated_png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const int count = sorvane::platform::vips::AnimatedPng::frame_count(bytes);
    // Small canvases only: the fuzzer looks for faults, not for slow big animations.
    if (count == 0 || size < 24) return 0;
    const auto side = [&](size_t at) {
      return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
    };
    if (static_cast<uint64_t>(side(16)) * side(20) > 64 * 64) return 0;
    const auto frames = sorvane::platform::vips::AnimatedPng::frames(bytes);
    if (frames.size() != static_cast<size_t>(count)) __builtin_trap();
  } catch (const sorvane::Error&) {
  }
  return 0;
}
