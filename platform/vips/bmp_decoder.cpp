/*
 * Decodes bitmap files, and the bitmaps without a file header found in icons, to 8-bit RGB or
 * RGBA. Both entry points read the header, masks and palette, then check that the remaining bytes
 * can hold the picture, allocate it and decode plain rows or run-length data. The byte reader's
 * position is the state they share, so the steps must run in stored order. The icon path adjusts
 * the header between reading and decoding, and applies the one-bit mask that follows the colour
 * rows.
 */
#include "platform/vips/bmp_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::vips {

namespace {

constexpr const char* WHAT = "BMP";

enum Compression : uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHABITFIELDS = 6 };

// The bits of one colour channel in a pixel value, with the shift and largest value needed to
// stretch it to 0..255. A zero mask means the channel is absent.
struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;

  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    // The mask 0x07E0 gives shift 5 and max 63. The work is in 64 bits because a mask of all 32
    // bits needs a shift by 32 below.
    max = (uint64_t{m} >> shift);
    // A mask with holes is read over its whole span.
    max = (uint64_t{1} << std::bit_width(max)) - 1;
  }
  uint8_t scale(uint32_t value, uint8_t absent) const {
    // Without this return a zero mask would divide by zero.
    if (!mask) return absent;
    const uint64_t part = (uint64_t{value & mask} >> shift);
    // Adding half of max rounds to nearest: in a five-bit channel 31 gives 255 and 16 gives (4080
    // + 15) / 31 = 132.
    return static_cast<uint8_t>((part * 255 + max / 2) / max);
  }
};

// The height is stored positive, with its sign moved to `top_down`. The palette serves depths up
// to 8 bits, the masks 16 and 32 bits.
struct Header {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits = 0;
  uint32_t compression = RGB;
  std::vector<std::array<uint8_t, 3>> palette;
  std::array<Mask, 4> masks;  // red, green, blue, alpha
};

void check_layout(const Header& h) {
  const int b = h.bits;
  const bool ok = (h.compression == RGB && (b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) ||
                  (h.compression == RLE8 && b == 8) || (h.compression == RLE4 && b == 4) ||
                  ((h.compression == BITFIELDS || h.compression == ALPHABITFIELDS) && (b == 16 || b == 32));
  if (!ok)
    throw ValueError("BMP: unsupported combination of " + std::to_string(b) + " bits per pixel and compression " +
                     std::to_string(h.compression));
}

// Reads the information header at the reader's position and the palette after it; leaves the
// reader after the palette. A palette never reaches into the pixels at `pixel_offset` (0: not
// known): writers of the short OS/2 header often store fewer entries than the depth allows.
Header read_header(ByteReader& in, size_t pixel_offset = 0) {
  const size_t start = in.position();
  const uint32_t size = in.u32();
  Header h;
  int64_t height = 0;
  uint32_t colours_used = 0;
  int palette_entry = 4;
  // The short header has unsigned 16-bit sizes, no compression field and palette entries of three
  // bytes instead of four.
  if (size == 12) {
    h.width = in.u16();
    height = in.u16();
    in.skip(2);
    h.bits = in.u16();
    palette_entry = 3;
  } else if (size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124) {
    h.width = in.i32();
    height = in.i32();
    in.skip(2);
    h.bits = in.u16();
    h.compression = in.u32();
    in.skip(12);
    colours_used = in.u32();
    in.skip(4);
    if (size == 64 && h.compression != RGB && h.compression != RLE8 && h.compression != RLE4)
      throw ValueError("BMP: unsupported OS/2 compression " + std::to_string(h.compression));
    check_layout(h);
    const bool masked = h.compression == BITFIELDS || h.compression == ALPHABITFIELDS;
    // Longer headers hold the masks right after the first 40 bytes, and alpha only from size 56
    // on. The braced list reads them strictly left to right.
    if (masked && size >= 52 && size != 64) {
      uint32_t m[4] = {in.u32(), in.u32(), in.u32(), 0};
      if (size >= 56) m[3] = in.u32();
      for (int i = 0; i < 4; ++i) h.masks[i] = Mask(m[i]);
    }
    in.seek(start + size);
    // With a 40-byte header the masks stand behind it, so they are read after the seek and before
    // the palette.
    if (masked && size == 40) {
      uint32_t m[4] = {in.u32(), in.u32(), in.u32(), 0};
      if (h.compression == ALPHABITFIELDS) m[3] = in.u32();
      for (int i = 0; i < 4; ++i) h.masks[i] = Mask(m[i]);
    }
  } else {
    throw ValueError("BMP: unsupported header size " + std::to_string(size));
  }
  if (size == 12) in.seek(start + size);
  if (h.width <= 0 || height == 0) throw ValueError("BMP: the image has no pixels");
  h.top_down = height < 0;
  // Negating in 64 bits is needed for -2147483648, whose positive value does not fit an int; the
  // cap below keeps the later cast in range.
  if (height < 0) height = -height;
  if (height > MAX_DECODED_SIDE) height = MAX_DECODED_SIDE + 1;  // refused by the size check below
  h.height = static_cast<int>(height);
  Raster::check_size(h.width, h.height, WHAT);
  check_layout(h);
  const int b = h.bits;
  // Uncompressed 16-bit pixels have five bits per channel and 32-bit pixels eight. The empty alpha
  // mask makes them opaque.
  if (h.compression == RGB && b == 16) h.masks = {Mask(0x7C00), Mask(0x03E0), Mask(0x001F), Mask(0)};
  if (h.compression == RGB && b == 32) h.masks = {Mask(0xFF0000), Mask(0xFF00), Mask(0xFF), Mask(0)};
  if ((h.compression == BITFIELDS || h.compression == ALPHABITFIELDS) && !h.masks[0].mask && !h.masks[1].mask &&
      !h.masks[2].mask)
    throw ValueError("BMP: the colour masks are empty");

  if (b <= 8) {
    // A stated count of 0, or one not below the depth's maximum, means the full palette. The pixel
    // offset may shorten it: with three-byte entries starting at 26 and pixels at 50, only eight
    // are read.
    const uint32_t full = 1u << b;
    uint32_t count = colours_used > 0 && colours_used < full ? colours_used : full;
    if (pixel_offset > in.position())
      count = std::min<uint32_t>(count, static_cast<uint32_t>((pixel_offset - in.position()) / palette_entry));
    h.palette.resize(count);
    for (auto& entry : h.palette) {
      const std::string_view bgr = in.take(static_cast<size_t>(palette_entry));
      entry = {static_cast<uint8_t>(bgr[2]), static_cast<uint8_t>(bgr[1]), static_cast<uint8_t>(bgr[0])};
    }
  }
  return h;
}

// Stored rows are padded to whole groups of four bytes: five pixels of 24 bits take 15 bytes and a
// stride of 16.
size_t row_stride(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// The picture row that stored row `index` goes to.
int target_row(const Header& h, int index) { return h.top_down ? index : h.height - 1 - index; }

// An index past the end of the palette leaves the colour bytes as they were, so a short palette is
// never overread.
void put_index(const Header& h, uint8_t* pixel, uint32_t index, int bands) {
  if (index < h.palette.size()) {
    pixel[0] = h.palette[index][0];
    pixel[1] = h.palette[index][1];
    pixel[2] = h.palette[index][2];
  }
  if (bands == 4) pixel[3] = 255;
}

void decode_rows(const Header& h, ByteReader& in, Raster& out) {
  const size_t stride = row_stride(h.width, h.bits);
  for (int index = 0; index < h.height; ++index) {
    const auto* row = reinterpret_cast<const uint8_t*>(in.take(stride).data());
    uint8_t* pixel = out.row(target_row(h, index));
    for (int x = 0; x < h.width; ++x, pixel += out.bands) {
      if (h.bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * h.bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 is bit 8, the high half of
        // byte 1, shifted by 4; x = 3 is its low half, shifted by 0.
        const uint32_t index_value = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        put_index(h, pixel, index_value, out.bands);
      } else if (h.bits == 24) {
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        pixel[0] = p[2];
        pixel[1] = p[1];
        pixel[2] = p[0];
        if (out.bands == 4) pixel[3] = 255;
      } else {
        const uint8_t* p = row + static_cast<size_t>(x) * (h.bits / 8);
        const uint32_t value = h.bits == 16 ? uint32_t{p[0]} | (uint32_t{p[1]} << 8)
                                            : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                                  (uint32_t{p[3]} << 24);
        for (int c = 0; c < 3; ++c) pixel[c] = h.masks[c].scale(value, 0);
        if (out.bands == 4) pixel[3] = h.masks[3].scale(value, 255);
      }
    }
  }
}

// Run-length data: runs and escapes (end of line, end of picture, move, literal run). Pixels
// the data never sets keep palette entry 0.
void decode_run_length(const Header& h, ByteReader& in, Raster& out) {
  // Indexes are gathered in stored row order first, since moves and early line ends can skip
  // pixels; colours are looked up once the data is done.
  std::vector<uint8_t> indexes(static_cast<size_t>(h.width) * static_cast<size_t>(h.height), 0);
  const bool four = h.compression == RLE4;
  int64_t x = 0;
  int64_t y = 0;  // stored row
  // Positions outside the picture are not written, but x still advances. A move can lead there, so
  // this check guards the buffer.
  auto set = [&](uint8_t value) {
    if (x < h.width && y < h.height) indexes[static_cast<size_t>(y) * h.width + static_cast<size_t>(x)] = value;
    ++x;
  };
  bool ended = false;
  while (!ended && y < h.height) {
    if (in.remaining() < 2) in.truncated();
    const uint8_t count = in.u8();
    const uint8_t value = in.u8();
    if (count > 0) {
      // A run stops at the right edge and does not wrap. With 4 bits the two halves of the byte
      // alternate: count 5 and value 0x12 give 1, 2, 1, 2, 1.
      for (int i = 0; i < count && x < h.width; ++i) set(four ? ((i % 2) ? value & 0x0F : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      ended = true;
    } else if (value == 2) {
      x += in.u8();
      y += in.u8();
    } else {
      // Literal runs are padded to an even number of bytes: five 4-bit pixels fill 3 bytes and
      // take 4. Leaving the padding unread would shift every later code by one byte.
      const size_t bytes = four ? (value + 1u) / 2 : value;
      const std::string_view literal = in.take(bytes + (bytes % 2));
      for (int i = 0; i < value; ++i) {
        const auto byte = static_cast<uint8_t>(literal[four ? static_cast<size_t>(i / 2) : static_cast<size_t>(i)]);
        const uint8_t v = four ? ((i % 2) ? byte & 0x0F : byte >> 4) : byte;
        if (x < h.width) set(v);
      }
    }
  }
  for (int index = 0; index < h.height; ++index) {
    uint8_t* pixel = out.row(target_row(h, index));
    const uint8_t* source = indexes.data() + static_cast<size_t>(index) * h.width;
    for (int px = 0; px < h.width; ++px, pixel += out.bands) put_index(h, pixel, source[px], out.bands);
  }
}

// Expects the reader at the first pixel byte and the header's height to count only colour rows.
Raster decode_pixels(const Header& h, ByteReader& in, int bands, const char* what) {
  const bool run_length = h.compression == RLE8 || h.compression == RLE4;
  Raster::check_size(h.width, h.height, what);
  // The data must be able to hold the picture before its memory is taken.
  if (run_length) {
    // Run-length data has no fixed size, so it is held to a largest number of pixels per remaining
    // byte; plain rows have an exact size to compare.
    if (static_cast<int64_t>(h.width) * h.height >
        BmpDecoder::MAX_RUN_LENGTH_EXPANSION * std::max<int64_t>(1, static_cast<int64_t>(in.remaining())))
      throw ValueError(std::string(what) + ": the run-length data is too short for an image of " +
                       std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels");
  } else if (static_cast<uint64_t>(row_stride(h.width, h.bits)) * static_cast<uint64_t>(h.height) > in.remaining()) {
    in.truncated();
  }
  Raster out = Raster::allocate(h.width, h.height, bands, what);
  if (run_length) decode_run_length(h, in, out);
  else decode_rows(h, in, out);
  return out;
}

}  // namespace

bool BmpDecoder::recognises(std::string_view bytes) { return bytes.size() >= 2 && bytes.substr(0, 2) == "BM"; }

Raster BmpDecoder::decode(std::string_view bytes) {
  ByteReader in(bytes, WHAT);
  if (!recognises(bytes)) throw ValueError("BMP: not a bitmap file");
  // The skipped bytes are the signature, file size and reserved fields; the pixel offset comes
  // next.
  in.skip(10);
  const uint32_t offset = in.u32();
  const Header h = read_header(in, offset);
  // Only a 32-bit picture with an alpha mask gets a fourth band; any alpha bits of 16-bit pixels
  // are ignored.
  const bool alpha = h.bits == 32 && h.masks[3].mask != 0;
  // Some writers leave the pixel offset at zero; the pixels then follow the palette.
  if (offset != 0) in.seek(offset);
  return decode_pixels(h, in, alpha ? 4 : 3, WHAT);
}

Raster BmpDecoder::decode_icon_bitmap(std::string_view bytes) {
  ByteReader in(bytes, "ICO");
  Header h = read_header(in);
  if (h.compression == RLE8 || h.compression == RLE4) throw ValueError("ICO: run-length bitmaps are not icons");
  // The height counts the colour rows and the mask rows.
  if (h.height < 2) throw ValueError("ICO: the bitmap has no pixels");
  // A 32x32 icon states a height of 64. Halving must come before decoding, which would otherwise
  // take the mask rows for colour rows.
  h.height /= 2;
  // read_header left this alpha mask empty, so it is set afterwards: in icons the fourth byte of
  // such pixels is their alpha.
  if (h.bits == 32 && h.compression == RGB) h.masks[3] = Mask(0xFF000000);
  Raster out = decode_pixels(h, in, 4, "ICO");
  // 32-bit icons keep the alpha decoded from their pixels, and the one-bit mask is not read.
  if (h.bits == 32) return out;
  const size_t stride = row_stride(h.width, 1);
  // Icons without a mask are drawn opaque.
  if (stride * static_cast<size_t>(h.height) > in.remaining()) return out;
  // The reader now stands just behind the colour rows. A set bit makes its pixel transparent and
  // leaves the colour in place; mask rows use the same row order as the colours.
  for (int index = 0; index < h.height; ++index) {
    const auto* row = reinterpret_cast<const uint8_t*>(in.take(stride).data());
    uint8_t* pixel = out.row(target_row(h, index));
    for (int x = 0; x < h.width; ++x, pixel += 4)
      if ((row[x / 8] >> (7 - x % 8)) & 1) pixel[3] = 0;
  }
  return out;
}

}  // namespace sorvane::platform::vips
