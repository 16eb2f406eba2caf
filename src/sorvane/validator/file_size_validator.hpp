#pragma once
// Fails a file whose recorded size in bytes exceeds a limit; never touches the stream.

#include <cstdint>

#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

class FileSizeValidator : public BaseValidator {
 public:
  static constexpr int64_t DEFAULT_MAX_FILE_SIZE = 10 * 1024 * 1024;
  static constexpr const char* FAILURE_MESSAGE =
      "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.";

  // ValueError("max_file_size must be greater than 0") for a limit of 0 or less.
  explicit FileSizeValidator(int64_t max_file_size = DEFAULT_MAX_FILE_SIZE, bool stop_on_failure = true,
                             std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  FileSizeValidator(LimitChecked, int64_t max_file_size, bool stop_on_failure,
                    std::optional<std::vector<std::string>> applicable_extensions);

  int64_t max_file_size;

  model::ValidatorResult _validate(model::ValidatorInput& input) override;
  std::string type_name() const override { return "FileSizeValidator"; }

  static void _validate_input(int64_t max_file_size);

  // A record's size as the check compares it with the limit: an integer (beyond 64 bits taken
  // as the largest or smallest 64-bit size; the result reports the size as given). Anything
  // else cannot be compared: TypeError naming its type, as the host's ">" does.
  static int64_t comparable_size(const Json& size);
};

}  // namespace sorvane::validator
