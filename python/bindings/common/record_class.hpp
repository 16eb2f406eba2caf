#pragma once
// Python data records made by the bindings: plain classes whose fields live in the instance
// dictionary (so values read back are the objects given), written and compared as the host
// writes and compares its data records.

#include <pybind11/pybind11.h>

#include <string>

namespace sorvane::bindings {

namespace py = pybind11;

std::string type_name_of(py::handle value);
py::dict instance_dict(py::handle self);

// A record class `name` in module `module_path` with the methods in `namespace_`, plus
// Name(field=repr, ...) as its repr, equality of classes related by inheritance with equal
// fields, and no hash (records are mutable).
py::object record_class(const char* name, py::dict namespace_, const char* module_path);

}  // namespace sorvane::bindings
