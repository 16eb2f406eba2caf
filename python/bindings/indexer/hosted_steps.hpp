#pragma once
// What the indexers' steps share on the Python side. An indexer's Python object holds no native
// object: the core indexer is made for each call and knows the Python object it was made for,
// so a step a subclass replaces is found on that object's class.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// The method `name` of `object` when a class below `library_class` in its class's order of
// bases defines it (the subclass replaced the step); a null function when the library's class
// or one of its bases gives it. Needs the GIL.
py::function replacement_below(py::handle object, const char* name, py::handle library_class);

// The host's Chunk class, in which records cross to Python.
py::handle chunk_class();

}  // namespace sorvane::bindings
