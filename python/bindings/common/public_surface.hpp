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
// - Every bound class answers inspect.signature() with the parameters of its constructor (less
//   `self`), unless a subclass written in Python defines its own constructor, which then decides
//   as usual. (Functions and methods are declared with their parameters, bound_call.hpp, and
//   carry their signatures themselves.)
void present_public_surface(py::module_ root);

// A parameter list as the host's signature head writes it ("(self, a, b=1, *, c=False)"), the
// defaults as literals the host can read back; or, `typed`, as a typed signature line writes it
// ("(self: X, a: int, b: int = 1, *, c: bool = False)").
std::string written_parameters(const std::vector<Parameter>& parameters, bool typed);

// "name(a: int, b: str = 'x', *, c: bool = False, **kwargs) -> R" as the host's signature head
// "(a, b='x', *, c=False, **kwargs)"; empty when the line is no signature.
std::string signature_head(std::string_view line);

}  // namespace sorvane::bindings
