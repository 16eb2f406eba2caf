/*
 * Encodes bytes as Base64 with OpenSSL, writing chunk after chunk into one buffer sized
 * beforehand.
 */
#include "sorvane/utils/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "sorvane/errors.hpp"

namespace sorvane::utils {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  out.resize(4 * ((bytes.size() + 2) / 3));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  // EVP_EncodeBlock takes an int length: encode in whole groups of three bytes below that bound.
  constexpr size_t kChunk = 3 * (1u << 28);
  size_t written = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const size_t length = std::min(kChunk, bytes.size() - offset);
    // The NUL that follows each block is overwritten by the next block or falls on the string's
    // own terminator.
    const int produced = EVP_EncodeBlock(target + written, in + offset, static_cast<int>(length));
    if (produced < 0) throw ValueError("Base64 encoding failed");
    written += static_cast<size_t>(produced);
  }
  out.resize(written);
  return out;
}

}  // namespace sorvane::utils
