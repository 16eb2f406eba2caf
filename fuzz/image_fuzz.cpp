// Feeds arbitrary bytes to the picture readers behind the image loader and the image parsers:
// header and frame count, every frame re-encoded (at most a few), conversion to PNG and JPEG,
// grey levels, and base64 decoding of the same bytes taken as text.

#include <cstdint>
#include <string>

#include "platform/vips/picture.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"

// libvips 8.14's WebP writer can leave libwebp's output buffer behind on some frames; that
// memory is the library's, not ours, and would otherwise end every run at the first WebP.
extern "C" const char* __lsan_default_suppressions() { return "leak:WebPMemoryWrite\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)sorvane::base::base64_decode(bytes);
  } catch (const sorvane::ValueError&) {
  }
  try {
    const auto info = sorvane::platform::vips::picture_info(bytes);
    // Small pictures only: the fuzzer looks for crashes, not for slow big images.
    if (static_cast<int64_t>(info.width) * info.height > 4'000'000) return 0;
    for (int frame = 0; frame < info.frames && frame < 3; ++frame)
      (void)sorvane::platform::vips::encode_frame(bytes, frame, info.format);
    (void)sorvane::platform::vips::convert_picture(bytes, "PNG");
    (void)sorvane::platform::vips::convert_picture(bytes, "JPEG");
    int width = 0;
    int height = 0;
    const auto grey = sorvane::platform::vips::grey_levels(bytes, width, height);
    (void)sorvane::platform::vips::grey_standard_deviation(grey);
  } catch (const sorvane::Error&) {
  }
  return 0;
}
