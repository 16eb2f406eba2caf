#pragma once
// An integer argument of any size for parameters where any integer is allowed and a huge one
// only means "no practical limit" (a limit of 10**30): held as a 64-bit integer, saturating at
// the type's bounds instead of refusing the call. Anything that is not an integer is refused
// like any other wrongly typed argument, so the error names the parameter.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace sorvane::bindings {

struct SaturatedInt {
  std::int64_t value = 0;
  pybind11::object given;  // the caller's integer, for reporting it back unchanged
};

}  // namespace sorvane::bindings

namespace pybind11::detail {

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
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    value.given = number;
    value.value = overflow > 0   ? std::numeric_limits<std::int64_t>::max()
                  : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                                 : result;
    return true;
  }

  static handle cast(const sorvane::bindings::SaturatedInt& source, return_value_policy, handle) {
    if (source.given) return source.given.inc_ref();
    return PyLong_FromLongLong(source.value);
  }
};

}  // namespace pybind11::detail
