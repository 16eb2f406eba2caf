/*
 * Checks a PCX header, finds the palette, and expands the run-length data one scan line at a time
 * into a grey or RGB raster. Each decoded line holds its planes one after another, and the pixel
 * loop gathers a pixel's samples from them. Layout and size are checked before the raster is
 * allocated.
 */
#include "platform/vips/pcx_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

namespace {

constexpr const char* WHAT = "PCX";
constexpr size_t HEADER = 128;
constexpr size_t END_PALETTE = 769;  // marker byte 12 and 256 RGB entries

}  // namespace

bool PcxDecoder::recognises(std::string_view bytes) {
  if (bytes.size() < HEADER) return false;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const int version = byte(1);
  const int bits = byte(3);
  // Depths other than 1 and 8 bits stop here, so decode() reports them as not being PCX at all.
  return byte(0) == 0x0A && (version == 0 || version == 2 || version == 3 || version == 4 || version == 5) &&
         byte(2) == 1 && (bits == 1 || bits == 8);
}

Raster PcxDecoder::decode(std::string_view bytes) {
  if (!recognises(bytes)) throw ValueError("PCX: not a PCX picture");
  ByteReader in(bytes, WHAT);
  in.seek(3);
  const int bits = in.u8();
  const int x_min = in.u16();
  const int y_min = in.u16();
  const int x_max = in.u16();
  const int y_max = in.u16();
  in.seek(16);
  const std::string_view header_palette = in.take(48);
  in.seek(65);
  const int planes = in.u8();
  const size_t line_bytes = in.u16();
  if (x_max < x_min || y_max < y_min) throw ValueError("PCX: the image has no pixels");
  // Both corners are inclusive: x from 0 to 639 is 640 pixels.
  const int width = x_max - x_min + 1;
  const int height = y_max - y_min + 1;
  const bool one_bit = bits == 1 && planes >= 1 && planes <= 4;
  const bool eight_bit = bits == 8 && (planes == 1 || planes == 3);
  if (!one_bit && !eight_bit)
    throw ValueError("PCX: unsupported layout of " + std::to_string(planes) + " planes of " + std::to_string(bits) +
                     " bits");
  // Keeps the pixel loop inside each plane. Ten one-bit pixels need 2 bytes, since 1 byte gives 8
  // bits and is refused.
  if (line_bytes * 8 < static_cast<size_t>(width) * bits) throw ValueError("PCX: the scan lines are too short");

  // One 8-bit plane: the palette sits at the end of the file behind the marker 12; without it
  // the levels are grey.
  std::string_view data = bytes.substr(HEADER);
  std::string_view end_palette;
  if (bits == 8 && planes == 1 && bytes.size() >= HEADER + END_PALETTE &&
      bytes[bytes.size() - END_PALETTE] == 12) {
    // Skips the marker, leaving 768 bytes, so index 255 reads the last three. The palette is also
    // cut from the data, or it could be decoded as runs.
    end_palette = bytes.substr(bytes.size() - END_PALETTE + 1);
    data = data.substr(0, data.size() - END_PALETTE);
  }

  // Each run of two bytes gives at most 63 bytes: the data must be able to hold the picture
  // before its memory is taken.
  const uint64_t decoded_bytes = static_cast<uint64_t>(line_bytes) * planes * static_cast<uint64_t>(height);
  // 63 bytes from 2 is 31.5 per coded byte, rounded up to 32, with 64 to spare: 100 bytes of data
  // may claim at most 3264.
  if (decoded_bytes > 32 * static_cast<uint64_t>(data.size()) + 64) throw ValueError("PCX: image file is truncated");
  const bool grey = bits == 8 && planes == 1 && end_palette.empty();
  Raster out = Raster::allocate(width, height, grey ? 1 : 3, WHAT);

  ByteReader coded(data, WHAT);
  std::vector<uint8_t> line(line_bytes * static_cast<size_t>(planes));
  const auto palette_colour = [](std::string_view palette, size_t index, uint8_t* q) {
    for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(palette[index * 3 + static_cast<size_t>(c)]);
  };
  // Runs may carry over from one scan line to the next.
  size_t run = 0;
  uint8_t value = 0;
  for (int y = 0; y < height; ++y) {
    size_t filled = 0;
    while (filled < line.size()) {
      if (run == 0) {
        value = coded.u8();
        run = 1;
        // Two high bits set mark a run whose length is in the low six: 0xC5 then 0x07 gives five
        // bytes of 7. A length of 0 uses up both bytes and writes nothing.
        if ((value & 0xC0) == 0xC0) {
          run = value & 0x3F;
          value = coded.u8();
        }
      }
      for (; run > 0 && filled < line.size(); --run) line[filled++] = value;
    }
    uint8_t* q = out.row(y);
    for (int x = 0; x < width; ++x, q += out.bands) {
      if (bits == 8 && planes == 3) {
        // Planes are line_bytes apart, not width apart, because lines may be padded: with 100-byte
        // lines, green for x = 5 is at 105.
        for (int c = 0; c < 3; ++c) q[c] = line[static_cast<size_t>(c) * line_bytes + static_cast<size_t>(x)];
      } else if (bits == 8) {
        if (grey) q[0] = line[static_cast<size_t>(x)];
        else palette_colour(end_palette, line[static_cast<size_t>(x)], q);
      } else {
        size_t index = 0;
        // The leftmost pixel is the high bit, so x = 10 is byte 1 shifted by 5. Plane 0 gives the
        // lowest index bit, and four planes reach at most 15, the last header colour.
        for (int plane = 0; plane < planes; ++plane)
          index |= static_cast<size_t>((line[static_cast<size_t>(plane) * line_bytes + static_cast<size_t>(x / 8)] >>
                                        (7 - x % 8)) & 1)
                   << plane;
        // A single plane ignores the header palette: a set bit is white.
        if (planes == 1) q[0] = q[1] = q[2] = index ? 255 : 0;
        else palette_colour(header_palette, index, q);
      }
    }
  }
  return out;
}

}  // namespace sorvane::platform::vips
