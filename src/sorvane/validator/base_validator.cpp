/*
 * Decides whether a validator applies to an input's extension and builds its results. validate
 * asks applies_to, which wraps the extension list in callbacks for skip; control reaches the
 * concrete _validate only when skip returns nothing.
 */
#include "sorvane/validator/base_validator.hpp"

#include <algorithm>

namespace sorvane::validator {

BaseValidator::BaseValidator(bool stop_on_failure, std::optional<std::vector<std::string>> applicable_extensions)
    : stop_on_failure(stop_on_failure), applicable_extensions(std::move(applicable_extensions)) {}

std::optional<model::ValidatorResult> BaseValidator::skip(const std::function<bool()>& restricted,
                                                          const std::function<bool()>& listed,
                                                          const std::function<std::string()>& extension_text,
                                                          const std::string& validator_name) {
  // The order matters: `listed` is asked only after `restricted` says yes. applies_to relies on
  // this, because its `listed` callback dereferences an optional that may be empty.
  if (!restricted() || listed()) return std::nullopt;
  platform::logging::LoggerManager().get_logger(validator_name).debug(
      "Skipping validation for " + extension_text() + " because it is not applicable.");
  return model::ValidatorResult{true, validator_name, "", Json::object()};
}

bool BaseValidator::applies_to(const std::optional<std::vector<std::string>>& extensions, const std::string& extension,
                               const std::string& logger_name) {
  // Only the presence of a skip result is used here, so validate builds the same passing result
  // again.
  return !skip([&] { return extensions && !extensions->empty(); },
               [&] { return std::find(extensions->begin(), extensions->end(), extension) != extensions->end(); },
               [&] { return extension; }, logger_name);
}

model::ValidatorResult BaseValidator::validate(model::ValidatorInput& input) {
  const std::string name = type_name();
  if (!applies_to(applicable_extensions, input.extension, name)) return {true, name, "", Json::object()};
  return _validate(input);
}

platform::logging::Logger BaseValidator::logger() const {
  // type_name is virtual, so the logger carries the concrete class's name.
  return platform::logging::LoggerManager().get_logger(type_name());
}

model::ValidatorResult BaseValidator::result(bool is_valid, const char* failure_message, Json params) const {
  // A passing result gets an empty message but keeps its params.
  return {is_valid, type_name(), is_valid ? "" : failure_message, std::move(params)};
}

}  // namespace sorvane::validator
