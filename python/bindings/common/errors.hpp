#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <string>
#include <stdexcept>

#include "base/errors.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Maps the core's exception hierarchy onto Python exceptions, once for the whole extension, and
// lets a signal for the main thread stop the core's long loops (install_stop_check).
void register_error_translation(py::module_& root);

// For an extension module of an optional feature group, loaded after the main one: takes over
// the main module's exception classes. Errors leaving the group's calls are translated by the
// main module's translation, which recognises the core's exception types by name. The group's
// own copy of the core answers signals as the main one does.
void share_error_translation(py::module_ native_root);

// Rethrows a Python error raised by a host object the core called. Interruptions (anything
// that is not an Exception, such as KeyboardInterrupt or a cancelled task) are wrapped so that
// code absorbing ordinary failures lets them pass.
[[noreturn]] void rethrow_python_error(py::error_already_set& error);

// A Python error raised by a host object the core called, carried through core code that
// reports errors by their text: what() is str() of the Python exception, and translating it
// back raises the original exception.
class HostCallError : public std::runtime_error {
 public:
  explicit HostCallError(py::error_already_set error);
  const py::error_already_set& error() const { return error_; }

 private:
  py::error_already_set error_;
};

// Runs a call into Python, turning a Python Exception into HostCallError (interruptions pass
// as Interruption).
template <class F>
auto call_host(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw Interruption(std::make_exception_ptr(std::move(error)));
    throw HostCallError(std::move(error));
  }
}

// A translation that a package adds for its own core errors: sets the Python error and returns
// true for an error it knows, returns false otherwise. Consulted before the common mapping,
// both when an error leaves a call and by python_exception.
using ErrorTranslator = bool (*)(const std::exception_ptr& error);
void add_error_translator(ErrorTranslator translator);

// The Python exception object a core error translates to.
py::object python_exception(std::exception_ptr error);

// Raises MemoryError for a lack of memory while `operation` ("TXTLoader.load()") worked on
// `subject` (the file, as repr() shows it). Needs the GIL.
[[noreturn]] void raise_out_of_memory(const std::string& operation, py::handle subject);

// Runs `call` (with the GIL held on entry and on exit); a lack of memory in it, native
// (std::bad_alloc) or the host's (MemoryError), leaves it as raise_out_of_memory's MemoryError.
template <class F>
auto naming_memory_errors(const std::string& operation, py::handle subject, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    raise_out_of_memory(operation, subject);
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_MemoryError)) raise_out_of_memory(operation, subject);
    throw;
  } catch (const std::exception&) {
    // The binding library reports a host object it could not make as an error of its own,
    // leaving the host's MemoryError pending.
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_Clear();
      raise_out_of_memory(operation, subject);
    }
    throw;
  }
}

// Runs `call` and routes a Python error through `rethrow_python_error`.
template <class F>
auto call_python(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    rethrow_python_error(error);
  }
}

}  // namespace sorvane::bindings
