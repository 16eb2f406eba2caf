/*
 * Recognises and decodes TGA pictures into top-down, left-to-right rasters. Both entry points
 * parse the same 18-byte header and apply the same validity test. Decoding then moves one reader
 * forward through the identification field, the colour map and the pixel data, so these steps must
 * keep their order. Pixels are first gathered in file order and file format, raw or expanded from
 * packets; a final pass places each one by orientation and converts it to grey or RGB order.
 */
#include "platform/vips/tga_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

namespace {

constexpr const char* WHAT = "TGA";

struct Header {
  int id_length = 0;
  int map_type = 0;
  int image_type = 0;
  int map_first = 0;
  int map_length = 0;
  int map_bits = 0;
  int width = 0;
  int height = 0;
  int bits = 0;
  int descriptor = 0;

  // The low three bits give the kind and bit 3 the run-length flag, so type 10 is kind 2,
  // run-length coded.
  int kind() const { return image_type & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
  bool run_length() const { return image_type & 8; }
  int alpha_bits() const { return descriptor & 0x0F; }
};

Header read_header(std::string_view bytes) {
  ByteReader in(bytes, WHAT);
  Header h;
  h.id_length = in.u8();
  h.map_type = in.u8();
  h.image_type = in.u8();
  h.map_first = in.u16();
  h.map_length = in.u16();
  h.map_bits = in.u8();
  // Skips the image origin, which decoding does not use; the width follows at offset 12.
  in.skip(4);
  h.width = in.u16();
  h.height = in.u16();
  h.bits = in.u8();
  h.descriptor = in.u8();
  return h;
}

// With no signature to test, these field checks alone decide whether bytes count as TGA. Later
// code relies on them: kind 1 implies a non-empty map and one-byte indices.
bool valid(const Header& h) {
  const int t = h.image_type;
  if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11) return false;
  if (h.map_type != 0 && h.map_type != 1) return false;
  if (h.width == 0 || h.height == 0) return false;
  if (h.map_type == 1 && h.map_bits != 15 && h.map_bits != 16 && h.map_bits != 24 && h.map_bits != 32) return false;
  if (h.descriptor & 0xC0) return false;  // interleaved rows: not used by any current writer
  switch (h.kind()) {
    case 1: return h.map_type == 1 && h.map_length > 0 && h.bits == 8;
    case 2: return h.bits == 15 || h.bits == 16 || h.bits == 24 || h.bits == 32;
    default: return h.bits == 8 || h.bits == 16;
  }
}

// A 15/16-bit colour: five bits each of blue, green and red, from the lowest bit up.
void put_555(uint32_t value, uint8_t* out) {
  // Scales 0..31 to 0..255 with rounding: 31 gives 255 and 16 gives (4080 + 15) / 31 = 132. Bit 15
  // is ignored.
  out[0] = static_cast<uint8_t>((((value >> 10) & 31) * 255 + 15) / 31);
  out[1] = static_cast<uint8_t>((((value >> 5) & 31) * 255 + 15) / 31);
  out[2] = static_cast<uint8_t>(((value & 31) * 255 + 15) / 31);
}

}  // namespace

bool TgaDecoder::recognises(std::string_view bytes) { return bytes.size() >= 18 && valid(read_header(bytes)); }

Raster TgaDecoder::decode(std::string_view bytes) {
  if (!recognises(bytes)) throw ValueError("TGA: not a TGA picture");
  const Header h = read_header(bytes);
  ByteReader in(bytes, WHAT);
  in.seek(18);
  in.skip(static_cast<size_t>(h.id_length));

  // Colour map, indexed from its first entry's number.
  std::vector<std::array<uint8_t, 4>> map;
  // A map is read even when the pixels are not indexed, since the pixel data starts after it.
  if (h.map_type == 1) {
    const size_t entry_bytes = static_cast<size_t>(h.map_bits + 7) / 8;
    if (static_cast<uint64_t>(entry_bytes) * h.map_length > in.remaining()) in.truncated();
    map.resize(static_cast<size_t>(h.map_length));
    for (auto& entry : map) {
      const auto* p = reinterpret_cast<const uint8_t*>(in.take(entry_bytes).data());
      entry = {0, 0, 0, 255};
      if (entry_bytes == 2) put_555(uint32_t{p[0]} | (uint32_t{p[1]} << 8), entry.data());
      else entry = {p[2], p[1], p[0], static_cast<uint8_t>(entry_bytes == 4 ? p[3] : 255)};
    }
  }

  const size_t pixel_bytes = static_cast<size_t>(h.bits + 7) / 8;
  const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
  // The coded data must be able to hold the picture before its memory is taken: raw data one
  // pixel after another, run-length data at most 128 pixels per packet of two or more bytes.
  if (h.run_length() ? pixels > 64 * static_cast<uint64_t>(in.remaining()) : pixels * pixel_bytes > in.remaining())
    in.truncated();
  // A fourth colour byte becomes alpha only if the descriptor declares alpha bits; otherwise it is
  // dropped. 16-bit grey gets an alpha band whatever the descriptor says.
  int bands = 3;
  if (h.kind() == 3) bands = h.bits == 16 ? 2 : 1;
  else if (h.kind() == 1) bands = h.map_bits == 32 && h.alpha_bits() > 0 ? 4 : 3;
  else if (h.bits == 32 && h.alpha_bits() > 0) bands = 4;
  // Allocating here also applies the size limit before the second buffer below is sized.
  Raster out = Raster::allocate(h.width, h.height, bands, WHAT);

  std::vector<uint8_t> stored(static_cast<size_t>(pixels) * pixel_bytes);
  if (!h.run_length()) {
    const std::string_view data = in.take(stored.size());
    std::copy(data.begin(), data.end(), stored.begin());
  } else {
    size_t filled = 0;
    while (filled < stored.size()) {
      const uint8_t packet = in.u8();
      // Packets may cross row ends but are clipped at the end of the picture: 0xFF asks for 128
      // pixels, yet with 10 left only 10 are written.
      const size_t count = std::min<size_t>((packet & 0x7F) + 1u, (stored.size() - filled) / pixel_bytes);
      if (packet & 0x80) {
        const std::string_view pixel = in.take(pixel_bytes);
        for (size_t i = 0; i < count; ++i, filled += pixel_bytes) std::copy(pixel.begin(), pixel.end(), stored.begin() + static_cast<std::ptrdiff_t>(filled));
      } else {
        // A literal run must be present in full, even when part of it is clipped.
        const std::string_view run = in.take(((packet & 0x7F) + 1u) * pixel_bytes);
        std::copy_n(run.begin(), count * pixel_bytes, stored.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += count * pixel_bytes;
      }
    }
  }

  const bool top_down = h.descriptor & 0x20;
  const bool right_to_left = h.descriptor & 0x10;
  for (int row = 0; row < h.height; ++row) {
    // Without the top-down bit, the first stored row is the bottom one: at height 4, stored row 0
    // goes to row 3.
    uint8_t* target_row = out.row(top_down ? row : h.height - 1 - row);
    for (int column = 0; column < h.width; ++column) {
      const uint8_t* p = stored.data() + (static_cast<size_t>(row) * h.width + static_cast<size_t>(column)) * pixel_bytes;
      uint8_t* q = target_row + static_cast<size_t>(right_to_left ? h.width - 1 - column : column) * bands;
      if (h.kind() == 1) {
        // Indices count from the map's first number: with 16 as the first, pixel value 18 picks
        // entry 2. An index outside the map leaves the zeroed pixel black, made opaque where there
        // is alpha.
        const int index = p[0] - h.map_first;
        if (index >= 0 && index < static_cast<int>(map.size()))
          std::copy_n(map[static_cast<size_t>(index)].begin(), bands, q);
        else if (bands == 4)
          q[3] = 255;
      } else if (h.kind() == 3) {
        q[0] = p[0];
        if (bands == 2) q[1] = p[1];
      } else if (pixel_bytes == 2) {
        put_555(uint32_t{p[0]} | (uint32_t{p[1]} << 8), q);
      } else {
        // Stored blue, green, red becomes red, green, blue.
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        if (bands == 4) q[3] = p[3];
      }
    }
  }
  return out;
}

}  // namespace sorvane::platform::vips
