#include "sorvane/utils/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>

namespace sorvane::utils {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  // EVP_EncodeBlock takes an int length: encode in pieces of whole 3-byte groups.
  constexpr size_t PIECE = size_t{3} << 28;
  size_t written = 0;
  for (size_t start = 0; start < bytes.size(); start += PIECE) {
    const size_t length = std::min(PIECE, bytes.size() - start);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + start),
                                                   static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

}  // namespace sorvane::utils
