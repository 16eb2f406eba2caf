#pragma once
// The truth of a caller's value, as `if value:` reads it.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// A caller's value read as `if value:` reads it. Its __bool__ or __len__ may raise: that
// exception reaches the caller as it is, never a false answer with the exception left pending.
inline bool truth_of(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

}  // namespace sorvane::bindings
