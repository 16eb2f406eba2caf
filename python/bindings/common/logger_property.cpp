#include "common/logger_property.hpp"

#include "common/bound_property.hpp"

namespace sorvane::bindings {

namespace {

// The instance's own __dict__ through the public attribute protocol (made on first use), or
// null for an instance that has none.
py::object instance_dict(py::handle self) {
  PyObject* dict = PyObject_GenericGetDict(self.ptr(), nullptr);
  if (!dict) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(dict);
}

}  // namespace

py::object own_logger(py::handle self) {
  py::object dict = instance_dict(self);
  if (!dict) return py::object();
  PyObject* value = PyDict_GetItemString(dict.ptr(), "logger");  // borrowed; never raises
  return value ? py::reinterpret_borrow<py::object>(value) : py::object();
}

void set_own_logger(py::handle self, py::handle value) {
  py::object dict = instance_dict(self);
  if (!dict) throw py::attribute_error("can't set attribute 'logger'");
  if (PyDict_SetItemString(dict.ptr(), "logger", value.ptr()) < 0) throw py::error_already_set();
}

void drop_own_logger(py::handle self) {
  py::object dict = instance_dict(self);
  if (dict && PyDict_DelItemString(dict.ptr(), "logger") < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
}

namespace {

// The getter reads any object (the instance of a Python subclass too); the property is
// documented as its getter, as the host's property is.
template <class Getter>
void add_logger_property(py::handle cls, Getter getter) {
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr("logger") = property(
      declared::getter_function<py::object>(getter, declared::kAccessorNames),
      declared::setter_function<py::object>([](py::object self, py::handle value) { set_own_logger(self, value); },
                                            declared::kAccessorNames));
}

}  // namespace

std::string class_logger_name(py::handle self) { return py::str(py::type::handle_of(self).attr("__name__")); }

void add_class_logger_property(py::handle cls) {
  add_logger_property(cls, [](py::object self) -> py::object {
    if (py::object own = own_logger(self)) return own;
    return py::module_::import("logging").attr("getLogger")(class_logger_name(self));
  });
}

}  // namespace sorvane::bindings
