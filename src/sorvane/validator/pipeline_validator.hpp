#pragma once
// Runs validators over one input in the order added and returns one result per validator
// that ran; stops after a failed result of a validator set to stop on failure.

#include <memory>
#include <vector>

#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

// One pass of validators in order, as a pipeline drives it: `validate` runs the validator at
// an index and keeps its result, answering whether it passed; `stops_on_failure` is asked only
// after a failed result.
class PipelineRun {
 public:
  virtual ~PipelineRun() = default;
  virtual bool validate(size_t index) = 0;
  virtual bool stops_on_failure(size_t index) = 0;
};

class PipelineValidator {
 public:
  // The validators, shared with the caller; one may stand in the list more than once.
  std::vector<std::shared_ptr<BaseValidator>> validators;

  PipelineValidator& add_validator(std::shared_ptr<BaseValidator> validator);

  // Catches nothing: an error of a validator ends the run, and no results are returned.
  std::vector<model::ValidatorResult> validate(model::ValidatorInput& input);

  // Runs validators 0 .. count-1 in order and stops after a failed result of one that stops
  // on failure; errors end the run.
  static void run(size_t count, PipelineRun& run);
};

}  // namespace sorvane::validator
