#pragma once
// The named arguments a validator record's constructor was called with, as its field checks
// read them: for each field, whether it was given and what kind of value it holds. The host
// boundary implements it over the caller's own values; the checks never hold those values.

#include <optional>
#include <string>

#include "base/json.hpp"

namespace sorvane::validator::model {

class RecordArguments {
 public:
  struct Value {
    enum class Kind { None, Bool, Integer, Real, Text, Mapping, Other };
    Kind kind = Kind::Other;
    // Bool: true or false; Integer: the integer, exact (beyond 64 bits as its digits, see
    // base/json_values.hpp); Real: the real; Text: the text in UTF-8. Null for the other kinds.
    Json value;
    // Mapping: whether every key is text.
    bool text_keys = true;
  };

  virtual ~RecordArguments() = default;
  // The value given for `field`; none when the caller left the field out.
  virtual std::optional<Value> find(const std::string& field) const = 0;
};

}  // namespace sorvane::validator::model
