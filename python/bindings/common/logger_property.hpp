#pragma once
// The `logger` attribute of classes whose logger is named after the instance's own class: a
// Python subclass reads (and its native work writes to) the logger of its own name. A subclass
// may also set `logger` itself, as a loader written in Python does.

#include <pybind11/pybind11.h>

#include <string>

namespace sorvane::bindings {

namespace py = pybind11;

// The `logger` the instance set on itself (kept in its __dict__), or null.
py::object own_logger(py::handle self);
// Sets `logger` on the instance itself; AttributeError for an instance without a __dict__.
void set_own_logger(py::handle self, py::handle value);
// Removes the instance's own logger, if it holds one.
void drop_own_logger(py::handle self);

// The name of the instance's class, without module path.
std::string class_logger_name(py::handle self);

// Defines `logger` on the class: the value the instance set, else the standard logging logger
// named after the instance's class.
void add_class_logger_property(py::handle cls);

}  // namespace sorvane::bindings
