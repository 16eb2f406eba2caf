#pragma once
// The validator contract: `validate` skips inputs whose extension the validator does not
// apply to (with a passing result) and otherwise runs the concrete check `_validate`. A failed
// check is a result, never an error; errors mean the check could not run.

#include "sorvane/common/step_table.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/logging/logger_manager.hpp"
#include "sorvane/validator/model/validator_input.hpp"
#include "sorvane/validator/model/validator_result.hpp"

namespace sorvane::validator {

// Given to a validator's constructor by a caller that has checked the limit itself: a host whose
// subclass gives its own limit check runs that one instead of ours.
struct LimitChecked {};

class BaseValidator : public common::StepOwner {
 public:
  // `applicable_extensions`: none or empty means every extension; otherwise the input's
  // extension must equal one of them exactly ("pdf", not "PDF" or ".pdf").
  explicit BaseValidator(bool stop_on_failure = false,
                         std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  virtual ~BaseValidator() = default;

  // Whether a pipeline stops after a failed result of this validator; the base never reads it.
  bool stop_on_failure = false;
  std::optional<std::vector<std::string>> applicable_extensions;

  // The skip rule, then `_validate`. Catches nothing.
  model::ValidatorResult validate(model::ValidatorInput& input);
  virtual model::ValidatorResult _validate(model::ValidatorInput& input) = 0;

  // The concrete class's name: it names the logger and every result's `source_validator`.
  virtual std::string type_name() const = 0;

  // Whether `_validate` applies to `extension` under `extensions`; logs the skip line at debug
  // level under `logger_name` when it does not.
  static bool applies_to(const std::optional<std::vector<std::string>>& extensions, const std::string& extension,
                         const std::string& logger_name);

  // The skip rule over an extension list the caller keeps in its own form: `restricted`
  // answers whether the list names any extension (none or an empty list apply to every one),
  // `listed` whether it names the input's, `extension_text` the input's extension for the log
  // line. Each is asked only when the answer before it calls for it. For a skipped input, the
  // passing result without params that `validator_name` gives it, after the debug line is
  // logged under that name; none when the check is to run.
  static std::optional<model::ValidatorResult> skip(const std::function<bool()>& restricted,
                                                    const std::function<bool()>& listed,
                                                    const std::function<std::string()>& extension_text,
                                                    const std::string& validator_name);

 protected:
  platform::logging::Logger logger() const;
  model::ValidatorResult result(bool is_valid, const char* failure_message, Json params) const;
};

}  // namespace sorvane::validator
