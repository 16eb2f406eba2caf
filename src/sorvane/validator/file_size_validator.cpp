#include "sorvane/validator/file_size_validator.hpp"

#include "base/errors.hpp"

namespace sorvane::validator {

FileSizeValidator::FileSizeValidator(int64_t max_file_size, bool stop_on_failure,
                                     std::optional<std::vector<std::string>> applicable_extensions)
    : BaseValidator((_validate_input(max_file_size), stop_on_failure), std::move(applicable_extensions)),
      max_file_size(max_file_size) {}

void FileSizeValidator::_validate_input(int64_t max_file_size) {
  if (max_file_size <= 0) throw ValueError("max_file_size must be greater than 0");
}

model::ValidatorResult FileSizeValidator::_validate(model::ValidatorInput& input) {
  Json params = Json::object();
  params["file_size_input_file_size"] = input.size;
  params["file_size_max_file_size"] = max_file_size;
  return result(input.size <= max_file_size, FAILURE_MESSAGE, std::move(params));
}

}  // namespace sorvane::validator
