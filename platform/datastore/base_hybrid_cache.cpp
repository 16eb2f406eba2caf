/*
 * Checks a caller's time to live and converts it to the optional seconds that `store` takes, so
 * both methods here accept and refuse the same values.
 */
#include "platform/datastore/base_hybrid_cache.hpp"

#include <limits>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::platform::datastore {

namespace {

std::optional<std::int64_t> whole_seconds(const Json& ttl) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (ttl.is_null()) return std::nullopt;
  // Tested before the signed case, since `is_number_integer` is also true for unsigned values:
  // 2^63 must become the maximum, not wrap to a negative.
  if (ttl.is_number_unsigned()) {
    const auto seconds = ttl.get<std::uint64_t>();
    return seconds > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(seconds);
  }
  if (ttl.is_number_integer()) return ttl.get<std::int64_t>();
  if (is_big_integer(ttl)) return big_integer_digits(ttl).starts_with('-') ? kMin : kMax;
  throw TypeError("ttl must be a whole number of seconds, not " + ttl.dump());
}

}  // namespace

// Runs the conversion only for its TypeError.
void BaseHybridCache::check_ttl(const Json& ttl) const { static_cast<void>(whole_seconds(ttl)); }

void BaseHybridCache::store_given_ttl(const std::string& key, const Json& value, const Json& ttl) {
  store(key, value, whole_seconds(ttl));
}

}  // namespace sorvane::platform::datastore
