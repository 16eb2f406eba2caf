#pragma once
// The retry configuration record shared by the components that repeat failed network calls:
// how many repetitions, how the waits grow, the time limit of one request and which failures
// count as transient. Validated on construction (ValueError for a bad field).

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::core {

// One class of failures that a retry policy repeats: a test of a raised exception.
class ExceptionClass {
 public:
  virtual ~ExceptionClass() = default;
  virtual std::string name() const = 0;
  // Whether `error` is of this class (derived classes included).
  virtual bool matches(const std::exception_ptr& error) const = 0;
};

// The native exception type E (and everything derived from it) as an ExceptionClass.
template <class E>
class NativeExceptionClass : public ExceptionClass {
 public:
  explicit NativeExceptionClass(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool matches(const std::exception_ptr& error) const override {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  std::string name_;
};

struct RetryConfig {
  int max_retries = 3;      // repetitions after the first attempt
  double base_delay = 1.0;  // seconds: the first wait and the scale of the later ones
  double max_delay = 60.0;  // seconds: bound of every wait
  bool jitter = true;       // whether a random jitter is added to every wait
  std::optional<double> timeout;  // seconds per request; none means no limit
  std::vector<std::shared_ptr<const ExceptionClass>> retry_on_exceptions;

  // ValueError naming the field: negative retries or delays, non-finite numbers, a time-out
  // that is not positive, a null exception class.
  void validate() const;

  // Whether `error` is of one of retry_on_exceptions.
  bool should_retry_exception(const std::exception_ptr& error) const;

  // A record from a JSON object of the numeric fields (retry_on_exceptions stays empty);
  // ValueError for an unknown field or a value of the wrong kind.
  static RetryConfig from_json(const Json& fields);
};

}  // namespace sorvane::platform::core
