/*
 * Turns RGB pixels into a PNG file held in memory. The caller asks pixels() for room, draws into
 * it and then calls encode(), which fills in the filter bytes, compresses the rows in one go and
 * frames the result as a single IDAT chunk. The buffers and the compressor stay with the writer,
 * so a pointer from pixels() holds only until a later call asks for a larger image.
 */
#include "platform/pdf/png_writer.hpp"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "base/errors.hpp"
#include "platform/pdf/png_chunks.hpp"

namespace sorvane::platform::pdf {

void PngWriter::CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

PngWriter::PngWriter(int level) : level_(level) {}

PngWriter::~PngWriter() = default;

// Three bytes a pixel and the filter byte: a width of 2 gives 7.
size_t PngWriter::row_stride(int64_t width) { return static_cast<size_t>(width) * 3 + 1; }

unsigned char* PngWriter::pixels(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
    throw ValueError("a PNG image needs a positive size");
  // The limits above keep this product within a 64-bit size_t: about 1.4e19 at most, against
  // 1.8e19.
  const size_t size = static_cast<size_t>(height) * row_stride(width);
  if (size > capacity_) {
    // Left uninitialised: the caller writes every pixel, and encode() every filter byte.
    buffer_.reset();
    buffer_.reset(new unsigned char[size]);
    capacity_ = size;
  }
  width_ = width;
  height_ = height;
  return buffer_.get() + 1;
}

std::string PngWriter::encode() {
  if (width_ <= 0 || height_ <= 0) throw ValueError("a PNG image needs a positive size");
  const size_t stride = row_stride(width_);
  const auto rows = static_cast<size_t>(height_);
  // The buffer may be larger, left from a bigger page; only this image's rows are compressed.
  const size_t raw_size = rows * stride;
  // Each row is preceded by its filter type, 0 (none).
  for (size_t y = 0; y < rows; ++y) buffer_[y * stride] = 0;

  if (!compressor_) {
    compressor_.reset(libdeflate_alloc_compressor(level_));
    if (!compressor_) throw std::bad_alloc();
  }
  // Only the compressed length of this buffer is written, so its untouched part costs no memory.
  const size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), raw_size);
  if (bound > compressed_capacity_) {
    compressed_.reset();
    compressed_.reset(new unsigned char[bound]);
    compressed_capacity_ = bound;
  }
  const size_t size = libdeflate_zlib_compress(compressor_.get(), buffer_.get(), raw_size, compressed_.get(), bound);
  if (size == 0) throw std::runtime_error("PNG compression failed");

  std::string header;
  put_png_u32(header, static_cast<uint32_t>(width_));
  put_png_u32(header, static_cast<uint32_t>(height_));
  // The length is given because the zero bytes would end a C string early.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The three chunks add 12 bytes of framing each, 36 in all, so 64 is enough to append them
  // without reallocating.
  out.reserve(out.size() + header.size() + size + 64);
  put_png_chunk(out, "IHDR", header);
  put_png_chunk(out, "IDAT", std::string_view(reinterpret_cast<const char*>(compressed_.get()), size));
  put_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace sorvane::platform::pdf
