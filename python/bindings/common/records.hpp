#pragma once
// The Python records of the model package (Element, ElementMetadata, Media). They keep their
// fields and extra keys in the instance dictionary, so values read back are the objects given.

#include <pybind11/pybind11.h>

#include <optional>

namespace sorvane::bindings {

namespace py = pybind11;

// The dictionary form of a record, or nullopt when `value` is not one of the records.
std::optional<py::object> dump_record(py::handle value);

// An ElementMetadata record from a metadata dictionary (validation as on construction).
py::object make_element_metadata(py::handle mapping);

}  // namespace sorvane::bindings
