// Feeds arbitrary bytes to our own icon reader: its directory, the choice of the largest entry
// and the bitmap decoder behind it; a PNG entry must be a view inside the bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "base/errors.hpp"
#include "platform/vips/ico_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto picture = sorvane::platform::vips::IcoDecoder::largest_picture(bytes);
    if (const auto* png = std::get_if<std::string_view>(&picture)) {
      if (png->data() < bytes.data() || png->data() + png->size() > bytes.data() + bytes.size()) __builtin_trap();
    }
  } catch (const sorvane::ValueError&) {
  }
  return 0;
}
