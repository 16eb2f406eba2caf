/*
 * Scans an icon's directory for its largest entry, then cuts that entry out of the file. A PNG
 * entry is returned as a view for the caller to read, and anything else goes to BmpDecoder. An
 * entry's offset and size are checked only once it has won, so a bad range in a smaller entry does
 * no harm.
 */
#include "platform/vips/ico_decoder.hpp"

#include <cstdint>

#include "base/errors.hpp"
#include "platform/vips/bmp_decoder.hpp"

namespace sorvane::platform::vips {

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

}  // namespace

bool IcoDecoder::recognises(std::string_view bytes) {
  return bytes.size() >= 6 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4) &&
         (static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5])) != 0;
}

std::variant<std::string_view, Raster> IcoDecoder::largest_picture(std::string_view bytes) {
  if (!recognises(bytes)) throw ValueError("ICO: not an icon file");
  ByteReader in(bytes, "ICO");
  in.skip(4);
  const uint16_t count = in.u16();
  int64_t best_area = -1;
  int best_bits = -1;
  uint32_t best_size = 0;
  uint32_t best_offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const int width = in.u8();
    const int height = in.u8();
    in.skip(4);
    const int bits = in.u16();
    const uint32_t size = in.u32();
    const uint32_t offset = in.u32();
    // A width or height of 0 stands for 256.
    const int64_t area = int64_t{width ? width : 256} * (height ? height : 256);
    // Strict comparisons let the first of two equal entries win.
    if (area > best_area || (area == best_area && bits > best_bits)) {
      best_area = area;
      best_bits = bits;
      best_size = size;
      best_offset = offset;
    }
  }
  // Testing the offset first keeps the subtraction from wrapping, as a 32-bit sum of offset and
  // size could.
  if (best_offset > bytes.size() || best_size > bytes.size() - best_offset)
    throw ValueError("ICO: image file is truncated");
  const std::string_view entry = bytes.substr(best_offset, best_size);
  if (entry.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE) return entry;
  return BmpDecoder::decode_icon_bitmap(entry);
}

}  // namespace sorvane::platform::vips
