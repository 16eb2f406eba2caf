#pragma once
// The rule for each kind of value a caller hands to a declared function (bound_call.hpp), kept in
// one place so that every setting of that kind is taken alike, whatever class it belongs to:
//
//  - a flag takes any value bool() takes, as Python's own `if` does;
//  - an integer takes any Python integer (an int, a bool, an object with __index__), never a real;
//    one beyond 64 bits is held at the 64-bit bound, as no file or list reaches it; one that a
//    narrower type cannot hold, or a negative one where the type has no sign, is refused for
//    its size;
//  - a real number takes an int, a float or anything with __float__, never a flag; one kept as it
//    was given (a resolution) takes an int or a float;
//  - a list (of names, of objects) takes any iterable but a text: a str or bytes where a list is
//    wanted would be taken letter by letter, so it is refused;
//  - a mapping takes a dict or any collections.abc.Mapping, as it is.
//
// Each rule answers false for a value it refuses; the declaration then words the refusal.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "common/saturated_int.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A flag: the value's truth as bool() gives it; nullopt for one whose truth cannot be told (its
// __bool__ raises or answers no bool).
std::optional<bool> flag_of(py::handle value);

// Whether `value` is a number as a real setting takes it: anything with a real value but a flag
// (True is no resolution or duration).
bool is_number_setting(py::handle value);

// Whether `value` is an integer as an integer setting takes it.
bool is_integer_setting(py::handle value);

// An integer setting as the native type `T`: any Python integer, one beyond 64 bits held at the
// 64-bit bound of its sign (2**63-1, or 2**64-1 for a type without sign), as no file or list
// reaches it; nullopt for a value that is no integer, one a narrower type cannot hold, or a
// negative one for a type without sign (those are refused for their size).
template <class T>
std::optional<T> integer_of(py::handle value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (!is_integer_setting(value)) return std::nullopt;
  const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) {
    PyErr_Clear();
    return std::nullopt;
  }
  if constexpr (std::is_signed_v<T>) {
    const std::int64_t wide = saturated_int64(number);
    if (wide > static_cast<std::int64_t>(std::numeric_limits<T>::max()) ||
        wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
      return std::nullopt;
    return static_cast<T>(wide);
  } else {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (small == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (overflow < 0 || (overflow == 0 && small < 0)) return std::nullopt;
    unsigned long long wide = static_cast<unsigned long long>(small);
    if (overflow > 0) {
      wide = PyLong_AsUnsignedLongLong(number.ptr());
      if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // beyond 64 bits
        wide = std::numeric_limits<unsigned long long>::max();
      }
    }
    if (wide > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(wide);
  }
}

// A parameter that takes a number and keeps it as the caller gave it (an int stays an int): an
// int or a float, of any size, but no bool.
class NumberArgument : public py::object {
 public:
  static bool takes(PyObject* value);
  PYBIND11_OBJECT_DEFAULT(NumberArgument, py::object, takes)
};

// Whether `value` is taken where a list is wanted: any iterable but str, bytes or bytearray.
bool is_list_setting(py::handle value);

// A parameter that takes a list of objects: the caller's iterable itself (a list stays the very
// list), never a text.
class ListArgument : public py::object {
 public:
  static bool takes(PyObject* value) { return is_list_setting(value); }
  PYBIND11_OBJECT_DEFAULT(ListArgument, py::object, takes)
};

// A parameter that takes a mapping (a dict or any collections.abc.Mapping): the caller's object
// itself, so that it reads back as it was given.
class MappingArgument : public py::object {
 public:
  static bool takes(PyObject* value);
  PYBIND11_OBJECT_DEFAULT(MappingArgument, py::object, takes)
};

}  // namespace sorvane::bindings

namespace pybind11::detail {
template <>
struct handle_type_name<sorvane::bindings::NumberArgument> {
  static constexpr auto name = const_name("float");
};
template <>
struct handle_type_name<sorvane::bindings::ListArgument> {
  static constexpr auto name = const_name("List[object]");
};
template <>
struct handle_type_name<sorvane::bindings::MappingArgument> {
  static constexpr auto name = const_name("Mapping");
};
}  // namespace pybind11::detail
