/*
 * Computes a digest in one call, using a fresh Sha256 each time.
 */
#include "base/hashing.hpp"

#include "base/sha256.hpp"

namespace sorvane::base {

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

}  // namespace sorvane::base
