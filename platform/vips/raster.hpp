#pragma once
// A fully decoded 8-bit picture, as the decoders of the simple formats (BMP, ICO, TGA, PCX)
// and the animated-PNG compositor produce it, and the bounded byte reader they parse with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::vips {

// Our own decoders hold the whole picture in memory at once (libvips streams the formats it
// reads), so they take a lower ceiling: 8192 x 8192 pixels, at most 256 MiB as RGBA.
inline constexpr int64_t MAX_DECODED_PIXELS = int64_t{1} << 26;
inline constexpr int MAX_DECODED_SIDE = 1 << 16;

struct Raster {
  int width = 0;
  int height = 0;
  int bands = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; interleaved, rows top to bottom
  std::vector<uint8_t> pixels;

  // Allocates a zeroed picture after checking the size against the limits above; `what` names
  // the format in the error ("BMP image size (...) exceeds ...").
  static Raster allocate(int width, int height, int bands, const std::string& what);
  // The same check without the allocation.
  static void check_size(int64_t width, int64_t height, const std::string& what);
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * bands; }
};

// Reads little-endian integers from a byte range; every read is checked against its end, and
// running past it raises ValueError "<what>: image file is truncated".
class ByteReader {
 public:
  ByteReader(std::string_view bytes, std::string what) : bytes_(bytes), what_(std::move(what)) {}

  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }
  void seek(size_t position);
  void skip(size_t count);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::string_view take(size_t count);
  [[noreturn]] void truncated() const;

 private:
  std::string_view bytes_;
  std::string what_;
  size_t position_ = 0;
};

}  // namespace sorvane::platform::vips
