/*
 * Hashes a source and a prefix, each behind its length, into one key.
 */
#include "platform/datastore/cache_key.hpp"

#include "base/hashing.hpp"

namespace sorvane::platform::datastore {

std::string generate_cache_key(std::string_view source, std::string_view prefix) {
  std::string material;
  // Two lengths of up to 20 digits each, plus two colons.
  material.reserve(source.size() + prefix.size() + 42);
  material += std::to_string(source.size());
  material += ':';
  material += source;
  material += std::to_string(prefix.size());
  material += ':';
  material += prefix;
  return base::sha256_hex(material);
}

}  // namespace sorvane::platform::datastore
