/*
 * Tests whether a Python value fits a kind of setting, mostly through the C API's type checks. An
 * error raised by the value's own methods during a test is cleared, and the value is then refused.
 */
#include "common/setting_kinds.hpp"

namespace sorvane::bindings {

std::optional<bool> flag_of(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return truth == 1;
}

bool is_integer_setting(py::handle value) {
  // A real is never taken as an integer, though some (numpy's) have __index__ of their own.
  return !PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr());
}

bool is_number_setting(py::handle value) { return !PyBool_Check(value.ptr()); }

bool is_list_setting(py::handle value) {
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v)) return false;
  // Asks for an iterator but draws no item from it, so a generator keeps its first one.
  PyObject* iterator = PyObject_GetIter(v);
  if (!iterator) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(iterator);
  return true;
}

bool NumberArgument::takes(PyObject* value) {
  // bool is a subclass of int, so `PyLong_Check` alone would take True as 1.
  return PyFloat_Check(value) || (PyLong_Check(value) && !PyBool_Check(value));
}

bool MappingArgument::takes(PyObject* value) {
  if (PyDict_Check(value)) return true;
  static PyObject* mapping = [] {
    return py::object(py::module_::import("collections.abc").attr("Mapping")).release().ptr();  // held for the process
  }();
  const int is_mapping = PyObject_IsInstance(value, mapping);
  if (is_mapping < 0) PyErr_Clear();
  return is_mapping == 1;
}

}  // namespace sorvane::bindings
