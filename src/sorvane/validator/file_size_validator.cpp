/*
 * Holds a file's recorded byte size against a limit and hands both numbers to the result, pass or
 * fail. The limit is checked once, on the way into the public constructor; the LimitChecked
 * constructor stores what it is given.
 */
#include "sorvane/validator/file_size_validator.hpp"

#include <limits>
#include <string>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::validator {

// The comma expression checks the limit while the arguments are evaluated, so a limit of 0 throws
// before the base is built.
FileSizeValidator::FileSizeValidator(int64_t max_file_size, bool stop_on_failure,
                                      std::optional<std::vector<std::string>> applicable_extensions)
    : FileSizeValidator(LimitChecked{}, (_validate_input(max_file_size), max_file_size), stop_on_failure, std::move(applicable_extensions)) {}

FileSizeValidator::FileSizeValidator(LimitChecked, int64_t max_file_size, bool stop_on_failure,
                                      std::optional<std::vector<std::string>> applicable_extensions)
    : BaseValidator(stop_on_failure, std::move(applicable_extensions)), max_file_size(max_file_size) {}

int64_t FileSizeValidator::comparable_size(const Json& size) {
  if (size.is_boolean()) return size.get<bool>() ? 1 : 0;  // the host's truth values are integers
  if (size.is_number_integer() && !size.is_number_unsigned()) return size.get<int64_t>();
  if (size.is_number_unsigned()) return std::numeric_limits<int64_t>::max();
  if (is_big_integer(size)) {
    // Only the sign matters here: a negative integer falls below every accepted limit, while
    // 99999999999999999999 becomes the largest 64-bit size.
    const std::string digits = big_integer_digits(size);
    return !digits.empty() && digits[0] == '-' ? std::numeric_limits<int64_t>::min()
                                               : std::numeric_limits<int64_t>::max();
  }
  throw TypeError("'>' not supported between instances of '" + host_type_name(size) + "' and 'int'");
}

void FileSizeValidator::_validate_input(int64_t max_file_size) {
  if (max_file_size <= 0) throw ValueError("max_file_size must be greater than 0");
}

model::ValidatorResult FileSizeValidator::_validate(model::ValidatorInput& input) {
  Json params = Json::object();
  params["file_size_input_file_size"] = input.size;
  params["file_size_max_file_size"] = max_file_size;
  // The limit itself passes: with 10485760, a file of 10485760 bytes is accepted and one of
  // 10485761 fails.
  return result(input.size <= max_file_size, FAILURE_MESSAGE, std::move(params));
}

}  // namespace sorvane::validator
