#pragma once

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// Maps the core's exception hierarchy onto Python exceptions, once for the whole extension.
void register_error_translation(py::module_& root);

// Rethrows a Python error raised by a host object the core called. Interruptions (anything
// that is not an Exception, such as KeyboardInterrupt or a cancelled task) are wrapped so that
// code absorbing ordinary failures lets them pass.
[[noreturn]] void rethrow_python_error(py::error_already_set& error);

// Runs `call` and routes a Python error through `rethrow_python_error`.
template <class F>
auto call_python(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    rethrow_python_error(error);
  }
}

}  // namespace sorvane::bindings
