#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace sorvane::base {

namespace {
EVP_MD_CTX* context_of(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// The digest's implementation, looked up once: naming it by EVP_sha256() looks it up again at
// each start, under a lock every thread hashing at once then waits on (media identifiers of a
// deck loaded from many threads). Kept for the life of the process.
const EVP_MD* sha256_implementation() {
  static EVP_MD* const implementation = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return implementation;
}
}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  const EVP_MD* implementation = sha256_implementation();
  if (!context_ || !implementation || EVP_DigestInit_ex(context_of(context_), implementation, nullptr) != 1) {
    EVP_MD_CTX_free(context_of(context_));
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_of(context_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_of(context_), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 digest failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_of(context_), digest, &length) != 1) throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace sorvane::base
