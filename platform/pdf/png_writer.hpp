#pragma once
// PNG files of rendered pages (8-bit RGB, unfiltered rows), compressed with libdeflate: page
// images are large and many, and libdeflate's fast levels write them about three times faster
// than zlib's default level, at about the same size.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::platform::pdf {

// `height` rows of `width` RGB triples, each row starting `stride` bytes after the one before.
// `level` runs from 1 (fastest) to 12 (smallest).
std::string encode_png(int64_t width, int64_t height, const unsigned char* rgb, size_t stride, int level = 2);

}  // namespace sorvane::platform::pdf
