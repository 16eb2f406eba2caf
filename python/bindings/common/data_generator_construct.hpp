#pragma once
// Construction of native generators from Python: the trampoline only for Python subclasses,
// and the logger named after the class of the instance being made.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace sorvane::bindings {

namespace py = pybind11;

// The name of the class of the instance under construction (a subclass's own name).
inline std::string instance_class_name(py::detail::value_and_holder& v_h) {
  return py::handle(reinterpret_cast<PyObject*>(Py_TYPE(v_h.inst))).attr("__name__").cast<std::string>();
}

// Builds the native object for `v_h`: the alias (trampoline) when Python subclassed the class.
template <class Class, class... Args>
void construct_native(py::detail::value_and_holder& v_h, Args&&... args) {
  using Cpp = typename Class::type;
  using Alias = typename Class::type_alias;
  if (Py_TYPE(v_h.inst) != v_h.type->type)
    py::detail::initimpl::construct<Class>(v_h, new Alias(std::forward<Args>(args)...), true);
  else
    py::detail::initimpl::construct<Class>(v_h, new Cpp(std::forward<Args>(args)...), false);
}

inline py::object python_logger(const std::string& name) {
  return py::module_::import("logging").attr("getLogger")(name);
}

}  // namespace sorvane::bindings
