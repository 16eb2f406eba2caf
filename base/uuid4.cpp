/*
 * Draws sixteen bytes from OpenSSL, overwrites the version and variant bits, and formats them as
 * text; a failed draw throws Error.
 */
#include "base/uuid4.hpp"

#include <openssl/rand.h>

#include "base/errors.hpp"

namespace sorvane::base {

std::string uuid4() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("the random source failed to give a UUID");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this byte's first digit is 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

}  // namespace sorvane::base
