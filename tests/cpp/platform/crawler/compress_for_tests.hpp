#pragma once
// Compressed bodies for the crawler tests: what a server would send gzip- or deflate-encoded.

#include <zlib.h>

#include <string>

namespace sorvane::platform::crawler::test_bodies {

// `data` compressed at level 9 with the given zlib window bits (16 + MAX_WBITS: gzip,
// MAX_WBITS: zlib, -MAX_WBITS: raw deflate).
inline std::string deflate_with(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip(const std::string& data) { return deflate_with(data, 16 + MAX_WBITS); }

}  // namespace sorvane::platform::crawler::test_bodies
