#include "sorvane/utils/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace sorvane::utils {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups of bounded size.
  constexpr size_t kChunk = 3 * (size_t{1} << 28);
  size_t written = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    const size_t length = std::min(kChunk, bytes.size() - pos);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                                   static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

}  // namespace sorvane::utils
