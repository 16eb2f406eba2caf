#include "platform/pdf/png_writer.hpp"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::pdf {

namespace {

void put_u32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

// Length, type, data and the CRC of type and data.
void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

std::string encode_png(int64_t width, int64_t height, const unsigned char* rgb, size_t stride, int level) {
  if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
    throw ValueError("a PNG image needs a positive size");
  const size_t row = static_cast<size_t>(width) * 3;
  const auto rows = static_cast<size_t>(height);
  if (stride < row) throw ValueError("the rows of the pixels overlap");

  // Each row is preceded by its filter type, 0 (none). The buffers are left uninitialised:
  // every byte of the first is written, and only the compressed length of the second is read.
  const size_t raw_size = rows * (row + 1);
  std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
  for (size_t y = 0; y < rows; ++y) {
    raw[y * (row + 1)] = 0;
    std::memcpy(raw.get() + y * (row + 1) + 1, rgb + y * stride, row);
  }
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
  std::unique_ptr<unsigned char[]> compressed(new unsigned char[bound]);
  const size_t size = libdeflate_zlib_compress(compressor.get(), raw.get(), raw_size, compressed.get(), bound);
  if (size == 0) throw std::runtime_error("PNG compression failed");
  raw.reset();

  std::string header;
  put_u32(header, static_cast<uint32_t>(width));
  put_u32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(out.size() + header.size() + size + 64);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", std::string_view(reinterpret_cast<const char*>(compressed.get()), size));
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace sorvane::platform::pdf
