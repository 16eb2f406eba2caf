#pragma once
// Conversion between Python values and the ordered JSON values of the core.

#include <pybind11/pybind11.h>

#include "sorvane/model/json.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// None, bool, int, float, str, lists, tuples, dicts with text keys, and the library's records
// (Element, ElementMetadata, Media: their dictionary form). Anything else is a TypeError.
Json to_json(py::handle value);
py::object to_python(const Json& value);

// Named options of a call (**kwargs) as one JSON object.
Json options_to_json(const py::kwargs& kwargs);

}  // namespace sorvane::bindings
