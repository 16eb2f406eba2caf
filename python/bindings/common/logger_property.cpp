#include "common/logger_property.hpp"

namespace sorvane::bindings {

py::object own_logger(py::handle self) {
  PyObject** dict = _PyObject_GetDictPtr(self.ptr());
  if (!dict || !*dict) return py::object();
  PyObject* value = PyDict_GetItemString(*dict, "logger");  // borrowed; never raises
  return value ? py::reinterpret_borrow<py::object>(value) : py::object();
}

void set_own_logger(py::handle self, py::handle value) {
  PyObject** dict = _PyObject_GetDictPtr(self.ptr());
  if (!dict) throw py::attribute_error("can't set attribute 'logger'");
  if (!*dict) {
    *dict = PyDict_New();
    if (!*dict) throw py::error_already_set();
  }
  if (PyDict_SetItemString(*dict, "logger", value.ptr()) < 0) throw py::error_already_set();
}

namespace {

void add_logger_property(py::handle cls, py::cpp_function getter) {
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr("logger") = property(getter, py::cpp_function([](py::handle self, py::handle value) {
                                  set_own_logger(self, value);
                                }));
}

}  // namespace

std::string class_logger_name(py::handle self) { return py::str(py::type::handle_of(self).attr("__name__")); }

void add_class_logger_property(py::handle cls) {
  add_logger_property(cls, py::cpp_function([](py::handle self) -> py::object {
                        if (py::object own = own_logger(self)) return own;
                        return py::module_::import("logging").attr("getLogger")(class_logger_name(self));
                      }));
}

void add_named_logger_property(py::handle cls, const std::string& name) {
  add_logger_property(cls, py::cpp_function([name](py::handle self) -> py::object {
                        if (py::object own = own_logger(self)) return own;
                        return py::module_::import("logging").attr("getLogger")(name);
                      }));
}

}  // namespace sorvane::bindings
