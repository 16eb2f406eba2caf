// Feeds arbitrary bytes to our own PCX decoder: it must decode or raise ValueError, and never
// read outside the bytes or allocate beyond its limits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/errors.hpp"
#include "platform/vips/pcx_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto raster = sorvane::platform::vips::PcxDecoder::decode(bytes);
    if (raster.pixels.size() != static_cast<size_t>(raster.width) * raster.height * raster.bands) __builtin_trap();
  } catch (const sorvane::ValueError&) {
  }
  return 0;
}
