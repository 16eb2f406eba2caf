#pragma once
// An integer a caller passed to a downloader's constructor, of any size, read for that
// constructor's checks: its sign, its value brought into a range, and its decimal form for
// messages.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace sorvane::downloader {

class IntegerArgument {
 public:
  // None unless `value` is an integer: 64-bit, signed or not, or beyond 64 bits (its digits,
  // base/json_values.hpp). A truth value is not an integer here.
  static std::optional<IntegerArgument> of(const Json& value);

  bool negative() const { return negative_; }
  bool positive() const { return !negative_ && magnitude_ != 0; }
  // The value when it lies in 0..limit; `limit` for a larger one, 0 for a negative one.
  std::uint64_t clamped(std::uint64_t limit) const;
  // As the host writes the integer ("-12", "100000000000000000000").
  const std::string& text() const { return text_; }

 private:
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;  // saturated at the largest 64-bit value
  std::string text_;
};

}  // namespace sorvane::downloader
