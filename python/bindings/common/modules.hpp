#pragma once
// Building blocks of the extension: native submodules that mirror the package paths, Python
// classes whose methods are C++ functions, string enumerations and abstract-method checks.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/model/str_enum.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The native submodule for a package path ("loader.csv" -> sorvane._native.loader.csv),
// registered in sys.modules so the package's Python files can import from it by name.
py::module_ native_module(py::module_& root, std::string_view path);

// Marks a class (or function) as belonging to the public module path ("sorvane.model.element").
void set_public_module(py::handle object, const char* module_path);

// A plain Python class built from a namespace of C++ callables; `method(fn)` turns a built-in
// function (a declared one, taking the object as its parameter "self") into something that binds
// `self` when read through an instance.
py::object make_class(const char* name, py::tuple bases, py::dict namespace_, const char* module_path);
py::object method(py::object function);

// An enum.StrEnum with the members of `E`, in declaration order.
template <class E>
py::object make_str_enum(const char* module_path) {
  py::list members;
  for (const auto& member : model::StrEnumTraits<E>::members)
    members.append(py::make_tuple(py::str(std::string(member.name)), py::str(std::string(member.text))));
  const std::string name(model::StrEnumTraits<E>::type_name);
  py::object cls = py::module_::import("enum").attr("StrEnum")(name, members, py::arg("module") = module_path);
  cls.attr("__qualname__") = name;
  return cls;
}

// The metaclass of the classes that hosts subclass (loaders, service interfaces): when a Python
// subclass's __init__ does not call the base's, the native part is constructed with its
// default constructor after __init__ returns, as for any Python base without a constructor.
py::handle native_base_metaclass();

// Makes instantiating `cls`, or a subclass that does not override every method named, raise
// TypeError the way abc does.
void enforce_abstract_methods(py::handle cls, std::initializer_list<const char*> names);

// Pickling with protocol 0 or 1, or __reduce__(), takes the host's old path, which calls the
// base type on the object; a bound class cannot survive that and the process aborts. Classes
// that pickle by their settings (settings_pickling.hpp) get their constructor recorded; every
// other class bound so far gets a __reduce__ that refuses with TypeError, as the host refuses
// any object it cannot pickle. Call at the end of a module's set-up.
void pickle_bound_classes_safely();

// Registers the library's classes bound from C++ under `root` (its native submodules and the
// classes bound in the scope of their classes), for the queries below. Call once the module's
// classes are bound, before pickle_bound_classes_safely.
void register_bound_classes(py::module_ root);

// Whether `cls` is one of the library's classes bound from C++ (not one written in Python, even
// one derived from a bound class), in any of the package's extension modules.
bool is_bound_class(py::handle cls);

// Makes `cls` (a class of ours whose metaclass is the binding library's, or one derived from
// it) show its bases and method resolution order without the binding library's base, in help()
// and wherever they are read by name: its metaclass becomes one derived from its own that says
// so. The interpreter's own lookups, and the layout of its objects, stay as they were.
void present_ancestry(py::handle cls);

// Whether `object` is an instance of such a class or of a class derived from one.
bool is_bound_instance(py::handle object);

// The library's bound classes registered so far in the process, whether or not a module names
// them, in the order they were registered.
std::vector<py::handle> bound_classes();

}  // namespace sorvane::bindings
