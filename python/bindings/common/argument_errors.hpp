#pragma once
// Argument failures of bound functions in the library's own words. When no form of a bound
// function takes the arguments a caller passed, the binding layer would otherwise answer with
// its generic text (every accepted form and a dump of every argument, a whole document's chunks
// included). Instead the caller gets a TypeError that names the parameter and says what it
// accepts, or a ValueError when an integer is of the right kind but out of the range the
// parameter takes.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

// Routes the calls of every bound function reachable from `root` (its functions, its classes'
// methods, constructors and properties, and those of its submodules) through the wording above.
// Call once the module's bindings are complete.
void word_argument_errors(py::module_ root);

// The same for one bound function made after the module's set-up (a function a call returns).
void word_argument_errors_of(py::handle function);

// Makes the first line of a bound function's documentation `signature`
// ("load(self, source: str, loaded_elements: object = None, **kwargs) -> list"): for functions
// that take *args and **kwargs to do their own dispatch, so that help() shows the parameters the
// function really takes. The signature also takes the place of the generic one in the argument
// errors of the function.
void set_signature(py::handle function, const char* signature);

}  // namespace sorvane::bindings
