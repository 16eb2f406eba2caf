#pragma once
// Argument failures of bound functions in the library's own words. When no form of a bound
// function takes the arguments a caller passed, the binding layer would otherwise answer with
// its generic text (every accepted form and a dump of every argument, a whole document's chunks
// included). Instead the caller gets a TypeError that names the parameter and says what it
// accepts, or a ValueError when an integer is of the right kind but out of the range the
// parameter takes.
//
// The wording is done by the built-in functions that stand for the bound ones (see
// public_surface.hpp): when a call fails, they compare the arguments with the forms the bound
// function documents, and replace the failure only when the arguments fit none of them (the
// binding layer refused them before any of our code ran), or when a value failed to convert
// inside the call. A function declared with its parameters (bound_call.hpp) words its refusals
// itself, with the same words, from its declaration.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// What the wording knows of a bound function, read from its public face.
struct FunctionForms {
  std::string name;                // its own name ("load", "__init__"); empty for a property's accessor
  bool accessor = false;           // a property's accessor: called with the object first
  std::vector<std::string> taken;  // each form it takes, "(self: X, a: int = 1) -> None", as documented
  std::string shown;               // the form set_signature gave it for help(), else empty
};

FunctionForms forms_of(py::handle function);

// Counts, per thread, the failures that the module's bound functions raise from native code, so
// that a wrapper can tell a failure of the call's own work from a refusal of its arguments.
// Call once per extension module, when its bindings are complete.
void word_argument_errors(py::module_ root);

// What had happened on this thread before a call: failures native code raised, and errors
// worded here.
struct CallMarks {
  std::uint64_t native_failures = 0;
  std::uint64_t worded = 0;
};

CallMarks call_marks();

// With the error of a failed call of the function `forms` describes pending: puts the
// library's wording in its place when it is a refusal of the arguments. `before` are the
// marks taken before the call.
void word_refusal(const FunctionForms& forms, PyObject* const* args, size_t nargsf, PyObject* kwnames,
                  const CallMarks& before);

// A bound function made after the module's set-up (a function a call returns), standing in a
// built-in function of ours that words its argument errors.
py::object word_argument_errors_of(py::handle function);

// Makes the first line of a bound function's documentation `signature`
// ("load(self, source: str, loaded_elements: object = None, **kwargs) -> list"): for functions
// that take *args and **kwargs to do their own dispatch, so that help() shows the parameters the
// function really takes. The signature also takes the place of the generic one in the argument
// errors of the function. Takes effect where the function is presented (see public_surface.hpp).
void set_signature(py::handle function, const char* signature);

// The documentation of `function` as it is presented: its own, with the signature
// set_signature gave it as the first line.
std::string documentation_of(py::handle function);

// Raises TypeError naming the setting `name` when `value` has no callable `method`: an object
// that cannot do what the setting is for is refused where it is given, not at its first use.
void refuse_without_method(const py::object& value, const char* name, const char* method);

// --- Functions whose parameters are declared in native code (see bound_call.hpp) -------------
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

// Sets `refused` as the pending error; an enclosing call that fails with it leaves it as it is.
void raise_refusal(const ArgumentRefusal& refused);

}  // namespace sorvane::bindings
