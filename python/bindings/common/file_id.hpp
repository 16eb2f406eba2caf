#pragma once
// A file id from Python, for a component that only shows it (its str() starts every chunk id)
// and stores it as given.

#include <pybind11/pybind11.h>

#include "base/json.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// None, a bool, a number or a str cross as their JSON kinds. A file id with parts (a tuple, a
// list, a dictionary, any other object) travels as the caller's own object inside the open
// HeldObjects scope: the host's str() of it, not that of its JSON form, names the chunks
// ("(1, 2)-...", not "[1, 2]-..."), and it comes back itself. Outside a scope it is converted as
// any value is.
Json file_id_to_json(py::handle file_id);

}  // namespace sorvane::bindings
