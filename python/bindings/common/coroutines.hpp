#pragma once

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// A coroutine that runs a blocking native call in a worker thread, so that native services
// offer the same awaitable operations as Python ones.
py::object native_coroutine(py::cpp_function call);

}  // namespace sorvane::bindings
