#pragma once
// One validator's verdict on one input. A failed check's `message` is a template whose
// placeholders in braces name keys of `params`; no component fills it in.

#include <string>

#include "base/json.hpp"
#include "sorvane/validator/model/record_arguments.hpp"

namespace sorvane::validator::model {

struct ValidatorResult {
  bool is_valid = false;
  std::string source_validator;  // the class name of the validator that produced it
  std::string message;           // empty on a pass
  Json params = Json::object();  // the measured value and the limit, keys in that order

  bool operator==(const ValidatorResult&) const = default;

  // What the checks of the record's constructor decided: is_valid as a bool, and which of the
  // fields with defaults the caller gave. The given texts and the given params (a mapping with
  // text keys) are taken as they came.
  struct Arguments {
    bool is_valid = false;
    bool message_given = false;
    bool params_given = false;
  };
  // Checks is_valid (a boolean) and source_validator (text), both required, then message
  // (text) and params (a mapping with text keys) when given; ValidationError naming every
  // refused field.
  static Arguments check_arguments(const RecordArguments& arguments);
};

}  // namespace sorvane::validator::model
