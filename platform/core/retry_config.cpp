/*
 * Turns a JSON object into a checked set of retry settings and tests raised exceptions against the
 * configured classes. Parsing starts from the defaults, overwrites the fields present and ends in
 * the same validation that a record filled in by hand can be put through. Broken rules surface as
 * ValueError with the field's name in the message.
 */
#include "platform/core/retry_config.hpp"

#include <cmath>

#include "base/errors.hpp"

namespace sorvane::platform::core {

namespace {

void require(bool ok, const std::string& message) {
  if (!ok) throw ValueError(message);
}

// Integers count as numbers here, so a JSON 2 is read as 2.0. The range is left to validate().
double number_field(const Json& value, const std::string& name) {
  require(value.is_number(), "RetryConfig." + name + " must be a number");
  return value.get<double>();
}

}  // namespace

void RetryConfig::validate() const {
  require(max_retries >= 0, "RetryConfig.max_retries must be 0 or more, got " + std::to_string(max_retries));
  require(std::isfinite(base_delay) && base_delay >= 0, "RetryConfig.base_delay must be a finite number of 0 or more");
  require(std::isfinite(max_delay) && max_delay >= 0, "RetryConfig.max_delay must be a finite number of 0 or more");
  // An absent time-out passes. Zero is refused here, although both delays accept it.
  require(!timeout || (std::isfinite(*timeout) && *timeout > 0),
          "RetryConfig.timeout must be None or a finite number above 0");
  for (const auto& kind : retry_on_exceptions)
    require(kind != nullptr, "RetryConfig.retry_on_exceptions must hold exception classes");
}

bool RetryConfig::should_retry_exception(const std::exception_ptr& error) const {
  // The first matching class decides. With an empty list the loop never runs and no exception
  // counts as retryable.
  for (const auto& kind : retry_on_exceptions)
    if (kind->matches(error)) return true;
  return false;
}

RetryConfig RetryConfig::from_json(const Json& fields) {
  require(fields.is_object(), "RetryConfig needs an object of fields");
  RetryConfig config;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& name = it.key();
    const Json& value = it.value();
    if (name == "max_retries") {
      require(value.is_number_integer(), "RetryConfig.max_retries must be an integer");
      require(value.is_number_unsigned() || value.get<long long>() >= 0,
              "RetryConfig.max_retries must be 0 or more, got " + value.dump());
      require(value.get<long long>() <= 1000000, "RetryConfig.max_retries is too large: " + value.dump());
      config.max_retries = value.get<int>();
    } else if (name == "base_delay") {
      config.base_delay = number_field(value, name);
    } else if (name == "max_delay") {
      config.max_delay = number_field(value, name);
    } else if (name == "jitter") {
      require(value.is_boolean(), "RetryConfig.jitter must be a boolean");
      config.jitter = value.get<bool>();
    } else if (name == "timeout") {
      // A null keeps the optional empty, which means no limit.
      if (!value.is_null()) config.timeout = number_field(value, name);
    } else if (name == "retry_on_exceptions") {
      require(value.is_null() || (value.is_array() && value.empty()),
              "RetryConfig.retry_on_exceptions holds exception classes, which JSON cannot name");
    } else {
      // A misspelt key fails here; ignored, it would silently leave the default in force.
      throw ValueError("RetryConfig has no field '" + name + "'");
    }
  }
  // The branches above check mostly the kind of value, so a base_delay of -1 gets this far and is
  // refused here.
  config.validate();
  return config;
}

}  // namespace sorvane::platform::core
