#pragma once
// Numbers of any size from the host. A Python int has no bound, a native setting does: where a
// huge value only means "no practical limit" (a limit of 10**30) it is held at the 64-bit
// bounds; where a setting has a range, a value outside it (of any size) is a ValueError naming
// the field and the range. Never an OverflowError or a conversion failure of the binding library.

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/errors.hpp"

namespace sorvane::bindings {

// The value of a Python int of any size, held at the bounds of a 64-bit integer.
inline std::int64_t saturated_int64(pybind11::handle integer) {
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (result == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return overflow > 0   ? std::numeric_limits<std::int64_t>::max()
         : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                        : result;
}

// A Python int as decimal digits for a message; one too long for the host to write in decimal
// is described by its sign and size.
inline std::string integer_text(pybind11::handle integer) {
  if (PyObject* digits = PyNumber_ToBase(integer.ptr(), 10)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(digits, &size);
    std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string();
    Py_DECREF(digits);
    if (data) return out;
  }
  PyErr_Clear();
  return saturated_int64(integer) < 0 ? "a negative integer of thousands of digits" : "an integer of thousands of digits";
}

// A Python int that must lie in [low, high]: ValueError "<field> must be from <low> to <high>,
// got <value>" for one outside, however large.
inline std::int64_t int_in_range(pybind11::handle integer, const std::string& field, std::int64_t low,
                                 std::int64_t high) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  if (overflow != 0 || value < low || value > high)
    throw ValueError(field + " must be from " + std::to_string(low) + " to " + std::to_string(high) + ", got " +
                     integer_text(integer));
  return value;
}

// A Python int or float as a real: an int beyond the range of a real is an infinity of its sign.
inline double real_of(pybind11::handle number) {
  const double value = PyFloat_AsDouble(number.ptr());
  if (value == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError) || !PyLong_Check(number.ptr())) throw pybind11::error_already_set();
    PyErr_Clear();
    return saturated_int64(number) < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

struct SaturatedInt {
  std::int64_t value = 0;
  pybind11::object given;  // the caller's integer, for reporting it back unchanged
};

}  // namespace sorvane::bindings

namespace pybind11::detail {

// An integer argument of any size for parameters where any integer is allowed and a huge one
// only means "no practical limit": held saturated. Anything that is not an integer is refused
// like any other wrongly typed argument, so the error names the parameter.
template <>
struct type_caster<sorvane::bindings::SaturatedInt> {
  PYBIND11_TYPE_CASTER(sorvane::bindings::SaturatedInt, const_name("int"));

  bool load(handle source, bool) {
    if (!source || PyFloat_Check(source.ptr()) || !PyIndex_Check(source.ptr())) return false;
    object number = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
    if (!number) {
      PyErr_Clear();
      return false;
    }
    value.given = number;
    value.value = sorvane::bindings::saturated_int64(number);
    return true;
  }

  static handle cast(const sorvane::bindings::SaturatedInt& source, return_value_policy, handle) {
    if (source.given) return source.given.inc_ref();
    return PyLong_FromLongLong(source.value);
  }
};

}  // namespace pybind11::detail
