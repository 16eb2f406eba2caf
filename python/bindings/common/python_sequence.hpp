#pragma once
// The items of a caller's sequence, taken one by one. The length a Python object reports is its
// own answer, which a subclass may raise from or make up (a list that says it holds 10**9 items):
// it never sizes native memory. Only the storage a list or tuple really holds is reserved up
// front, and the items are taken by iteration, never by index up to a reported length.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

namespace sorvane::bindings {

namespace py = pybind11;

// Whether `value` converts as a sequence of items: any sequence but text and bytes, as the
// binding library takes them.
inline bool is_item_sequence(py::handle value) {
  return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr());
}

// The items a list or tuple (or an object of a subclass) holds in its storage, whatever its
// __len__ says; 0 for any other object, whose length is not known without asking it.
inline size_t held_item_count(py::handle value) {
  if (PyList_Check(value.ptr())) return static_cast<size_t>(PyList_GET_SIZE(value.ptr()));
  if (PyTuple_Check(value.ptr())) return static_cast<size_t>(PyTuple_GET_SIZE(value.ptr()));
  return 0;
}

// Hands each item of `sequence` in order to `take`, until `take` answers false; answers whether
// every item was taken. An exception that the iteration raises reaches the caller as it is.
template <class Take>
bool for_each_item(py::handle sequence, Take&& take) {
  const py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(sequence.ptr()));
  if (!iterator) throw py::error_already_set();
  while (PyObject* next = PyIter_Next(iterator.ptr())) {
    const py::object item = py::reinterpret_steal<py::object>(next);
    if (!take(py::handle(item))) return false;
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return true;
}

}  // namespace sorvane::bindings
