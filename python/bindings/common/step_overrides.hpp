#pragma once
// Calling the Python override of one step of a native operation by the step's number and name.
// New code names its steps by an enum (common/python_steps.hpp); this stays for the bindings
// not yet moved and runs on the same core pieces: the look-up is done once per object and step,
// and when the object's class overrides nothing, every later call of the step runs natively
// without taking the GIL.

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <utility>

#include "common/python_steps.hpp"
#include "sorvane/common/host_overrides.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

template <std::size_t Steps>
class StepOverrides {
 public:
  // `python(override)` with the GIL when the Python class of `self` overrides `name`, a Python
  // error turning into the core's; otherwise `native()`, without the GIL. Like pybind11's own
  // cache of methods not overridden, a method added to the class after the first call of the
  // step on an object is not seen by that object.
  template <class Base, class Python, class Native>
  auto call(const Base* self, std::size_t step, const char* name, Python&& python, Native&& native)
      -> decltype(native()) {
    return state_[step].call(PythonOverrides<Base>(self), name, std::forward<Python>(python),
                             std::forward<Native>(native));
  }

 private:
  // A copy of the object copies these as fresh: it looks its overrides up for itself.
  std::array<common::ReplaceableStep, Steps> state_{};
};

}  // namespace sorvane::bindings
