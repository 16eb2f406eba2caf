#include "base/sha256.hpp"

// The digest's own functions, not the provider interface: fetching "SHA256" through a provider
// first sets up the library's whole default context (its configuration file, provider tables,
// error strings), some 2 MB of pages and heap that a process only hashing pays for at its first
// digest. These take the same assembly (SHA extensions where the processor has them) and no lock.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <stdexcept>

namespace sorvane::base {

namespace {
SHA256_CTX* context_of(void* context) { return static_cast<SHA256_CTX*>(context); }
}  // namespace

Sha256::Sha256() : context_(new SHA256_CTX) {
  if (SHA256_Init(context_of(context_)) != 1) {
    delete context_of(context_);
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256::~Sha256() { delete context_of(context_); }

void Sha256::update(std::string_view bytes) {
  if (SHA256_Update(context_of(context_), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 digest failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Final(digest, context_of(context_)) != 1) throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(SHA256_DIGEST_LENGTH * 2);
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
  }
  return out;
}

}  // namespace sorvane::base
