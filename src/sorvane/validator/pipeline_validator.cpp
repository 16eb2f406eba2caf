#include "sorvane/validator/pipeline_validator.hpp"

#include "base/errors.hpp"

namespace sorvane::validator {

PipelineValidator& PipelineValidator::add_validator(std::shared_ptr<BaseValidator> validator) {
  if (!validator) throw ValueError("add_validator() needs a validator");
  validators.push_back(std::move(validator));
  return *this;
}

std::vector<model::ValidatorResult> PipelineValidator::validate(model::ValidatorInput& input) {
  std::vector<model::ValidatorResult> results;
  for (const auto& validator : validators) {
    results.push_back(validator->validate(input));
    if (!results.back().is_valid && validator->stop_on_failure) break;
  }
  return results;
}

}  // namespace sorvane::validator
