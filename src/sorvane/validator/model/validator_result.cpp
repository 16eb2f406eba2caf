/*
 * Checks the constructor arguments of a verdict record field by field, gathering refusals in one
 * list so that a single ValidationError can report them together.
 */
#include "sorvane/validator/model/validator_result.hpp"

#include <vector>

#include "base/errors.hpp"
#include "sorvane/validator/model/record_field_checks.hpp"

namespace sorvane::validator::model {

ValidatorResult::Arguments ValidatorResult::check_arguments(const RecordArguments& arguments) {
  std::vector<FieldError> errors;
  Arguments out;
  const auto is_valid = RecordFieldChecks::boolean("is_valid", arguments.find("is_valid"), errors);
  RecordFieldChecks::text("source_validator", arguments.find("source_validator"), errors);
  if (auto message = arguments.find("message")) {
    out.message_given = true;
    RecordFieldChecks::text("message", message, errors);
  }
  if (auto params = arguments.find("params")) {
    out.params_given = true;
    RecordFieldChecks::text_keyed_mapping("params", *params, errors);
  }
  if (!errors.empty()) throw ValidationError("ValidatorResult", std::move(errors));
  // The dereference relies on the throw above: a missing or refused is_valid must have left an
  // entry in errors, or there is no value here.
  out.is_valid = *is_valid;
  return out;
}

}  // namespace sorvane::validator::model
