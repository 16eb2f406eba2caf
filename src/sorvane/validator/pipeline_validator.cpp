/*
 * Keeps an ordered list of validators and runs them over one input. validate() wraps the list in a
 * NativeRun, and the static run() drives it through the PipelineRun interface, so the stopping
 * rule stays apart from how a validator is called and where its results go.
 */
#include "sorvane/validator/pipeline_validator.hpp"

#include "base/errors.hpp"

namespace sorvane::validator {

PipelineValidator& PipelineValidator::add_validator(std::shared_ptr<BaseValidator> validator) {
  if (!validator) throw ValueError("add_validator() needs a validator");
  validators.push_back(std::move(validator));
  return *this;
}

namespace {

class NativeRun : public PipelineRun {
 public:
  NativeRun(std::vector<std::shared_ptr<BaseValidator>> validators, model::ValidatorInput& input)
      : validators_(std::move(validators)), input_(input) {}

  bool validate(size_t index) override {
    results.push_back(validators_[index]->validate(input_));
    return results.back().is_valid;
  }
  bool stops_on_failure(size_t index) override { return validators_[index]->stop_on_failure; }
  size_t size() const { return validators_.size(); }

  std::vector<model::ValidatorResult> results;

 private:
  std::vector<std::shared_ptr<BaseValidator>> validators_;
  model::ValidatorInput& input_;
};

}  // namespace

void PipelineValidator::run(size_t count, PipelineRun& run) {
  // The short circuit asks about stopping only after a failure, whose result NativeRun has already
  // stored: if the second of three fails and stops, two results come back.
  for (size_t index = 0; index < count; ++index)
    if (!run.validate(index) && run.stops_on_failure(index)) break;
}

std::vector<model::ValidatorResult> PipelineValidator::validate(model::ValidatorInput& input) {
  // A snapshot of the list: a validator that edits the pipeline does not change this run.
  NativeRun native(validators, input);
  run(native.size(), native);
  return std::move(native.results);
}

}  // namespace sorvane::validator
