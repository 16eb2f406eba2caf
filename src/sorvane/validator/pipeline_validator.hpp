#pragma once
// Runs validators over one input in the order added and returns one result per validator
// that ran; stops after a failed result of a validator set to stop on failure.

#include <memory>
#include <vector>

#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

class PipelineValidator {
 public:
  // The validators, shared with the caller; one may stand in the list more than once.
  std::vector<std::shared_ptr<BaseValidator>> validators;

  PipelineValidator& add_validator(std::shared_ptr<BaseValidator> validator);

  // Catches nothing: an error of a validator ends the run, and no results are returned.
  std::vector<model::ValidatorResult> validate(model::ValidatorInput& input);
};

}  // namespace sorvane::validator
