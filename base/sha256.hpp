#pragma once
// A SHA-256 digest fed piece by piece, for input too large to join into one text first.

#include <string>
#include <string_view>

namespace sorvane::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as lower-case hexadecimal text; ends the digest.
  std::string hex_digest();

 private:
  void* context_;  // EVP_MD_CTX
};

}  // namespace sorvane::base
