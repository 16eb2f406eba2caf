#pragma once
// Argument failures of declared functions (bound_call.hpp) in the library's own words. The
// binding layer would otherwise answer with its generic text (every accepted form and a dump of
// every argument, a whole document's chunks included). Instead the caller gets a TypeError that
// names the parameter and says what it accepts, or a ValueError when an integer is of the right
// kind but out of the range the parameter takes, worded from the declaration.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Raises TypeError naming the setting `name` when `value` has no callable `method`: an object
// that cannot do what the setting is for is refused where it is given, not at its first use.
void refuse_without_method(const py::object& value, const char* name, const char* method);

// --- The refusals of a declared function --------------------------------------------------
// `parameters` are those of the declaration, `self` first for a method; `args` are the
// positional arguments of the call, the object first for a method.

// A refusal in the library's words: the kind of error and its message.
struct ArgumentRefusal {
  PyObject* kind = nullptr;
  std::string message;
};

// Makes the class `cls` known to the wording by the annotation `dotted` that names it.
void note_class_name(const std::string& dotted, py::handle cls);

// A method of `owner` (an accessor when `name` is empty) called through its class with `given`,
// an object of another class, first.
ArgumentRefusal refusal_of_object(const std::string& name, py::handle owner, py::handle given);

// Why the arguments do not fit the parameters (missing, unexpected, repeated, too many, of a
// wrong type, out of range, text that cannot be UTF-8), worded as for any bound function.
ArgumentRefusal refusal_of_arguments(const std::string& name, const std::vector<Parameter>& parameters, py::tuple args,
                                     py::dict kwargs);

// A value the call's own work could not convert: among the arguments the declaration leaves untyped.
ArgumentRefusal refusal_of_conversion(const std::string& name, const std::vector<Parameter>& parameters,
                                      py::tuple args, py::dict kwargs);

// The call asked for more memory than there is.
ArgumentRefusal refusal_for_lack_of_memory(const std::string& name, const std::vector<Parameter>& parameters,
                                           py::tuple args);

// Whether `error` is a MemoryError that says nothing of its own (or only that memory ran out).
bool unworded_lack_of_memory(const py::error_already_set& error);

// Sets `refused` as the pending error.
void raise_refusal(const ArgumentRefusal& refused);

}  // namespace sorvane::bindings
