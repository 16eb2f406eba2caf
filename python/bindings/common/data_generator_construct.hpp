#pragma once
// Construction of native generators from Python: the trampoline only for Python subclasses,
// and the logger named after the class of the instance being made.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "common/public_surface.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The name of the class of the instance under construction (a subclass's own name).
inline std::string instance_class_name(py::handle self) {
  return py::type::handle_of(self).attr("__name__").cast<std::string>();
}

// The native object for the instance `self` that a constructor's factory builds: the alias
// (trampoline) when Python subclassed the class, so that overrides in Python are called.
template <class Class, class... Args>
typename Class::type* construct_native(py::handle self, Args&&... args) {
  using Cpp = typename Class::type;
  using Alias = typename Class::type_alias;
  if (!py::type::handle_of(self).is(py::type::of<Cpp>())) return new Alias(std::forward<Args>(args)...);
  return new Cpp(std::forward<Args>(args)...);
}

inline py::object python_logger(const std::string& name) {
  return py::module_::import("logging").attr("getLogger")(name);
}

}  // namespace sorvane::bindings
