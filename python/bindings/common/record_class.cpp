/*
 * Builds Python classes whose instances are written and compared by their `__dict__`.
 * `record_class` puts `record_repr`, `record_eq` and a None hash into the namespace and passes it
 * to `make_class`. Both functions read the fields through `instance_dict`, so extra attributes set
 * on an instance count too.
 */
#include "common/record_class.hpp"

#include "common/bound_function.hpp"
#include "common/modules.hpp"

namespace sorvane::bindings {

namespace {

py::str record_repr(py::handle self) {
  py::list fields;
  for (auto [key, value] : instance_dict(self)) fields.append(py::str("{}={!r}").format(key, value));
  return py::str("{}({})").format(type_name_of(self), py::str(", ").attr("join")(fields));
}

py::object record_eq(py::handle self, py::handle other) {
  // Classes related in either direction are compared; for others NotImplemented lets Python try
  // the other operand's `__eq__`.
  if (!py::isinstance(other, py::type::handle_of(self)) && !py::isinstance(self, py::type::handle_of(other)))
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  return py::bool_(instance_dict(self).equal(instance_dict(other)));
}

}  // namespace

std::string type_name_of(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }

py::dict instance_dict(py::handle self) { return self.attr("__dict__"); }

py::object record_class(const char* name, py::dict namespace_, const char* module_path) {
  namespace_["__repr__"] = method(declared_function("__repr__", {parameter("self")}, &record_repr));
  namespace_["__eq__"] = method(declared_function("__eq__", {parameter("self"), parameter("other")}, &record_eq));
  // None makes `hash()` raise TypeError, so an instance cannot be a dict key.
  namespace_["__hash__"] = py::none();
  return make_class(name, py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))),
                    namespace_, module_path);
}

}  // namespace sorvane::bindings
