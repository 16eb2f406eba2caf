#pragma once
// The result cache a pipeline keeps its element lists in. Implementations decide how values
// are kept; callers only store and look up by key.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace sorvane::platform::datastore {

class BaseHybridCache {
 public:
  virtual ~BaseHybridCache() = default;

  // The value stored under `key`, or nullopt when there is none (or it has expired). The
  // caller owns what it gets: changing it never changes the cached value.
  virtual std::optional<Json> retrieve(const std::string& key) = 0;

  // Keeps `value` under `key`, replacing what was there, for `ttl_seconds` seconds (nullopt:
  // until replaced).
  virtual void store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl_seconds) = 0;

  // The same with the time to live as a caller gave it (null: none). Here it must be a whole
  // number of seconds (TypeError otherwise; beyond the 64-bit range it is clamped into it); a
  // store that takes its callers' own values hands it on unchanged instead.
  virtual void store_given_ttl(const std::string& key, const Json& value, const Json& ttl);

  // Raises TypeError when store_given_ttl would refuse `ttl`, so that a caller may refuse it
  // before any work whose result it would store.
  virtual void check_ttl(const Json& ttl) const;
};

}  // namespace sorvane::platform::datastore
