/*
 * Reads a JSON integer of any size into a sign, a 64-bit magnitude and its decimal text, so that
 * range checks need no big-number arithmetic.
 */
#include "sorvane/downloader/integer_argument.hpp"

#include <algorithm>
#include <limits>

#include "base/json_values.hpp"

namespace sorvane::downloader {

std::optional<IntegerArgument> IntegerArgument::of(const Json& value) {
  IntegerArgument out;
  if (value.is_number_unsigned()) {
    out.magnitude_ = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    out.negative_ = number < 0;
    // The magnitude of the smallest 64-bit integer, without overflowing on the way.
    out.magnitude_ = out.negative_ ? static_cast<std::uint64_t>(-(number + 1)) + 1 : static_cast<std::uint64_t>(number);
  } else if (is_big_integer(value)) {
    const std::string digits = big_integer_digits(value);
    out.negative_ = !digits.empty() && digits[0] == '-';
    // The exact size is lost here, but the saturated magnitude still exceeds any smaller limit,
    // and text_ keeps the true digits for messages.
    out.magnitude_ = std::numeric_limits<std::uint64_t>::max();
    out.text_ = digits;
    return out;
  } else {
    return std::nullopt;
  }
  out.text_ = (out.negative_ ? "-" : "") + std::to_string(out.magnitude_);
  return out;
}

std::uint64_t IntegerArgument::clamped(std::uint64_t limit) const {
  // The sign is lost in the result, so callers that refuse negatives must ask negative() too.
  if (negative_) return 0;
  return std::min(magnitude_, limit);
}

}  // namespace sorvane::downloader
