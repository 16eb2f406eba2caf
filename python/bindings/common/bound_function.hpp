#pragma once
// Module functions declared once, as methods and constructors are in bound_call.hpp: their name,
// their parameters and the native callable; the call is matched, converted and refused there.
//
//   declare_function(m, "canonicalize_url", {parameter("url"), parameter("keep_fragments", false)},
//                    [](std::string url, bool keep_fragments) { ... }, "The canonical form ...");
//
// The host pickles a built-in function by reference (by its __module__ and name) only when its
// `self` is a module, and names it by itself in __qualname__ only then; a function the binding
// library makes has its own record as `self`. So the function a module shows is a built-in
// function of ours whose `self` is a module object of its own, holding the function that does
// the work, and whose documentation starts with the signature head of the declaration.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"

namespace sorvane::bindings {

// A function declared with its parameters and bound nowhere yet: for a module (see
// declare_function), or for the namespace of a class made in Python, where it takes the object
// as a declared parameter "self" of its own (py::object) and is made a method by the caller.
template <class F>
py::object declared_function(const char* name, std::vector<DeclaredParameter> parameters, F callable, Shown shown,
                             const char* doc = nullptr) {
  auto declaration = declared::declaration_for<F>(name, py::handle(), std::move(parameters), doc, shown);
  py::object function = declared::freestanding_function(declared::callee_of(declaration, std::move(callable)),
                                                        declaration->name, declaration->doc);
  // The constructor of a class made in Python: its settings say what they mean, as a bound one's.
  if (declaration->name == "__init__") note_setting_meanings(function, *declaration);
  return function;
}

template <class F>
py::object declared_function(const char* name, std::vector<DeclaredParameter> parameters, F callable,
                             const char* doc = nullptr) {
  return declared_function(name, std::move(parameters), std::move(callable), Shown{}, doc);
}

// The function `name` of `module`, declared with its parameters; returns it.
template <class F>
py::object declare_function(py::module_& module, const char* name, std::vector<DeclaredParameter> parameters,
                            F callable, const char* doc = nullptr) {
  auto declaration = declared::declaration_for<F>(name, py::handle(), std::move(parameters), doc);
  py::object function = declared::owned_function(module, declared::callee_of(declaration, std::move(callable)),
                                                 declaration->name, declaration->doc);
  py::setattr(module, name, function);
  return function;
}

// The static methods of `cls` made by freestanding_function, each put back as a function of
// the class: the host pickles a built-in function by its name alone, which finds nothing at the
// module's top level, so each is shown as a function whose __qualname__ is
// "<class qualname>.<name>" and which pickles by that path (the very object comes back). It
// answers inspect, help() and calls as the function it stands for does.
void present_static_methods(py::handle cls);

}  // namespace sorvane::bindings
