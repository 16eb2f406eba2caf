#pragma once
// The framing of a PNG file's chunks: big-endian lengths and a CRC over each chunk's type and data.

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::platform::pdf {

inline void put_png_u32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

// Length, type, data and the CRC of type and data.
inline void put_png_chunk(std::string& out, const char* type, std::string_view data) {
  put_png_u32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put_png_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

}  // namespace sorvane::platform::pdf
