#pragma once
// The Python host of the core's replaceable steps: a step is replaced when the Python class of
// the object (a subclass of the native class) defines the step's method.

#include <pybind11/pybind11.h>

#include <utility>

#include "common/errors.hpp"
#include "sorvane/common/host_overrides.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The Python object behind `self` as the host of its steps: the look-up and the call of a
// replacement take the GIL, and a Python error of the replacement turns into the core's.
template <class Base>
class PythonOverrides final : public common::HostOverrides<py::function> {
 public:
  explicit PythonOverrides(const Base* self) : self_(self) {}

  bool run_if_replaced(const char* name, Run run) const override {
    py::gil_scoped_acquire gil;
    py::function override = py::get_override(self_, name);
    if (!override) return false;
    call_python([&] { run(override); });
    return true;
  }

 private:
  const Base* self_;
};

// The steps of one native object that its Python subclass may replace, named by `Step`.
template <class Step>
class PythonSteps {
 public:
  // The Python method of `step`.
  static const char* name(Step step) { return common::ReplaceableSteps<Step>::kNames[step]; }

  // `python(override)` with the GIL when the Python class of `self` replaces `step`, otherwise
  // `native()` (without the GIL once the step was found not replaced).
  template <class Base, class Python, class Native>
  auto call(const Base* self, Step step, Python&& python, Native&& native) -> decltype(native()) {
    return steps_.call(PythonOverrides<Base>(self), step, std::forward<Python>(python), std::forward<Native>(native));
  }

  // Whether the Python class of `self` replaces `step`.
  template <class Base>
  bool replaced(const Base* self, Step step) {
    return steps_.replaced(PythonOverrides<Base>(self), step);
  }

 private:
  common::ReplaceableSteps<Step> steps_;
};

}  // namespace sorvane::bindings
