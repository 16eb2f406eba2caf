#pragma once
// Decoding of compressed bodies (gzip, zlib and raw deflate), always under a cap on the
// decoded size, so a small compressed answer cannot expand into unbounded memory.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace sorvane::platform::crawler {

// The compressed data is damaged or ends early.
class DecodingError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The decoded data would exceed the cap.
class DecodedTooLarge : public ValueError {
 public:
  using ValueError::ValueError;
};

// Every gzip member of `data`, concatenated. `max_size` 0 means no cap.
std::string gunzip(std::string_view data, size_t max_size);
// Deflate data with or without the zlib wrapper (servers send both under "deflate").
std::string inflate_deflate(std::string_view data, size_t max_size);
// Whether `data` starts with the gzip magic bytes.
bool is_gzip(std::string_view data);

// Decodes a body by its Content-Encoding value ("gzip", "x-gzip", "deflate", stacked encodings
// separated by commas, applied last first). Returns false and leaves `body` alone for an
// encoding it does not know ("br", "identity" is decoded as nothing).
bool decode_content(std::string_view content_encoding, std::string& body, size_t max_size);

}  // namespace sorvane::platform::crawler
