#pragma once
// What editors, notebooks and messages show of the bound classes and functions.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Finishes the Python face of everything bound under `root` (its native submodules and the
// classes bound by this extension). Call last in a module's set-up.
//
// - Every bound class is named by its own name in the host's messages ("'AudioLoader' object
//   has no attribute ..."), as a class written in Python is, instead of the native module path
//   cut at 50 characters.
// - Every bound function and method answers inspect.signature() with its parameter names and
//   defaults: the host reads the signature of a built-in function from the head of its
//   documentation ("name(a, b=1)\n--\n\n"), which is fixed when the function is made. Each one is
//   replaced by a built-in function of ours, made with that head, that hands its call on
//   unchanged; the documentation keeps the typed signature line below the head. A function
//   declared with its parameters (bound_call.hpp) carries the head itself and is left as it is.
// - Every bound class answers inspect.signature() with the parameters of its constructor (less
//   `self`), unless a subclass written in Python defines its own constructor, which then decides
//   as usual.
// - Dicts in the namespaces walked that held a replaced function (a table of handlers by tag)
//   hold its replacement, so that a function looked up there is the one the namespace shows.
void present_public_surface(py::module_ root);

// A parameter list as the host's signature head writes it ("(self, a, b=1, *, c=False)"), the
// defaults as literals the host can read back; or, `typed`, as a typed signature line writes it
// ("(self: X, a: int, b: int = 1, *, c: bool = False)").
std::string written_parameters(const std::vector<Parameter>& parameters, bool typed);

// "name(a: int, b: str = 'x', *, c: bool = False, **kwargs) -> R" as the host's signature head
// "(a, b='x', *, c=False, **kwargs)"; empty when the line is no signature.
std::string signature_head(std::string_view line);

// The bound function that `function` hands its calls to when `present_public_surface` made it,
// else `function`: for tables that native code keyed by the bound functions themselves.
py::handle stood_for(py::handle function);

// A built-in function of ours that stands for the bound `function` as those above do (its calls
// handed on, its argument errors in the library's words), named `name` (by default its own).
// A function made here, or one declared with its parameters (bound_call.hpp), is its own stand-in.
py::object stand_in_for(py::handle function, const std::string& name = {});

// Puts in place of the bound constructor of `cls` (one `__init__` defined with py::init) a
// built-in function of ours that stands for it as those above do and, for the length of each
// call, names the instance under construction to instance_under_construction(): the factories of
// py::init receive only the arguments, and some objects take their logger's name, the classes
// they retry on or attributes of the instance from the Python class being instantiated. Call
// right after defining the constructor.
void construct_with_instance(py::handle cls);

}  // namespace sorvane::bindings
