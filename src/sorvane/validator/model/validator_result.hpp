#pragma once
// One validator's verdict on one input. A failed check's `message` is a template whose
// placeholders in braces name keys of `params`; no component fills it in.

#include <string>

#include "base/json.hpp"

namespace sorvane::validator::model {

struct ValidatorResult {
  bool is_valid = false;
  std::string source_validator;  // the class name of the validator that produced it
  std::string message;           // empty on a pass
  Json params = Json::object();  // the measured value and the limit, keys in that order

  bool operator==(const ValidatorResult&) const = default;
};

}  // namespace sorvane::validator::model
