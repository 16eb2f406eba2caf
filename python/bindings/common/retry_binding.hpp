#pragma once
// RetryConfig between Python and the core: Python exception classes as retry classes, and the
// record's Python type (sorvane.platform.core.RetryConfig).

#include <pybind11/pybind11.h>

#include "common/bound_call.hpp"
#include "platform/core/retry_config.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

using platform::core::ExceptionClass;
using platform::core::RetryConfig;

// A Python exception class as a retry class: a core error matches when the Python exception it
// translates to is an instance of the class.
class PythonExceptionClass : public ExceptionClass {
 public:
  explicit PythonExceptionClass(py::object cls);
  ~PythonExceptionClass() override;
  std::string name() const override { return name_; }
  bool matches(const std::exception_ptr& error) const override;
  const py::object& cls() const { return *cls_; }

 private:
  std::string name_;
  py::object* cls_;  // released under the GIL
};

// A tuple (or list) of exception classes; ValueError for anything else.
std::vector<std::shared_ptr<const ExceptionClass>> exception_classes_from_python(py::handle value);
py::tuple exception_classes_to_python(const std::vector<std::shared_ptr<const ExceptionClass>>& classes);

// A record from a RetryConfig, a dict of its fields (validated) or None (nullopt).
std::optional<RetryConfig> retry_config_from_python(py::handle value);

// A step's record travels as a copy of the host's RetryConfig; only a record is taken.
template <>
inline constexpr bool converted_by_value<RetryConfig> = true;
template <>
struct Converter<RetryConfig> {
  static std::string annotation() { return "sorvane.platform.core.RetryConfig"; }
  static bool load(py::handle value, std::optional<RetryConfig>& out) {
    if (!py::isinstance<RetryConfig>(value)) return false;
    out = value.cast<RetryConfig>();
    return true;
  }
};

}  // namespace sorvane::bindings
