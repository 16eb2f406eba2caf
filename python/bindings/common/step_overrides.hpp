#pragma once
// Calling the Python override of one step of a native operation (a parser's filter, say), with
// the look-up done once per object and step: when the object's class overrides nothing, every
// later call of the step runs natively without taking the GIL.

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "common/errors.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

template <std::size_t Steps>
class StepOverrides {
 public:
  StepOverrides() = default;
  // A copy is another object: it looks its overrides up for itself.
  StepOverrides(const StepOverrides&) {}
  StepOverrides& operator=(const StepOverrides&) { return *this; }

  // `python(override)` with the GIL when the Python class of `self` overrides `name`, a Python
  // error turning into the core's; otherwise `native()`, without the GIL. Like pybind11's own
  // cache of methods not overridden, a method added to the class after the first call of the
  // step on an object is not seen by that object.
  template <class Base, class Python, class Native>
  auto call(const Base* self, std::size_t step, const char* name, Python&& python, Native&& native)
      -> decltype(native()) {
    if (state_[step].load(std::memory_order_acquire) != kNative) {
      py::gil_scoped_acquire gil;
      py::function override = py::get_override(self, name);
      if (override) return call_python([&] { return python(override); });
      state_[step].store(kNative, std::memory_order_release);
    }
    return native();
  }

 private:
  static constexpr unsigned char kNative = 1;
  std::array<std::atomic<unsigned char>, Steps> state_{};
};

}  // namespace sorvane::bindings
