#pragma once
// Python objects as the cache key walk sees them.

#include <pybind11/pybind11.h>

#include <string>

#include "sorvane/loader/stable_value.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

loader::StableValuePtr python_stable_value(py::handle value);

// The Python object a value stands for: the very object for a Python value, a new one for a
// view of a native setting. Needs the GIL.
py::object python_object_of(const loader::StableValue& value);

// A Python text as UTF-8 (lone surrogates kept as their bytes).
std::string utf8(py::handle text);

// The attribute map of a Python object's instance dictionary, in insertion order.
loader::AttributeMap python_attribute_map(py::handle object);

}  // namespace sorvane::bindings
