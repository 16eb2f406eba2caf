/*
 * Allocates zeroed pixel buffers within the size limits and reads little-endian values from a
 * bounded byte range. Allocation checks the size first, so a refused picture takes no pixel
 * memory. The wider reads are built from the narrower ones, and running out of bytes ends in one
 * shared ValueError.
 */
#include "platform/vips/raster.hpp"

#include "base/errors.hpp"

namespace sorvane::platform::vips {

void Raster::check_size(int64_t width, int64_t height, const std::string& what) {
  if (width <= 0 || height <= 0) throw ValueError(what + ": the image has no pixels");
  // The sides are tested before the product, which therefore stays within 2^32: 65536 x 1024 just
  // passes, 65536 x 1025 does not.
  if (width > MAX_DECODED_SIDE || height > MAX_DECODED_SIDE || width * height > MAX_DECODED_PIXELS)
    throw ValueError(what + " image size (" + std::to_string(width) + "x" + std::to_string(height) +
                     ") exceeds the limit of " + std::to_string(MAX_DECODED_PIXELS) + " pixels");
}

Raster Raster::allocate(int width, int height, int bands, const std::string& what) {
  check_size(width, height, what);
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.bands = bands;
  raster.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bands), 0);
  return raster;
}

void ByteReader::seek(size_t position) {
  if (position > bytes_.size()) truncated();
  position_ = position;
}

void ByteReader::skip(size_t count) {
  if (count > remaining()) truncated();
  position_ += count;
}

uint8_t ByteReader::u8() {
  if (remaining() < 1) truncated();
  return static_cast<uint8_t>(bytes_[position_++]);
}

uint16_t ByteReader::u16() {
  // The low byte needs its own statement, because C++ leaves the evaluation order of the operands
  // of | open.
  const uint16_t low = u8();
  return static_cast<uint16_t>(low | (u8() << 8));
}

uint32_t ByteReader::u32() {
  const uint32_t low = u16();
  return low | (static_cast<uint32_t>(u16()) << 16);
}

std::string_view ByteReader::take(size_t count) {
  if (count > remaining()) truncated();
  const std::string_view out = bytes_.substr(position_, count);
  position_ += count;
  return out;
}

void ByteReader::truncated() const { throw ValueError(what_ + ": image file is truncated"); }

}  // namespace sorvane::platform::vips
