#include "common/errors.hpp"

#include <cstring>

#include "common/modules.hpp"
#include "sorvane/errors.hpp"

namespace sorvane::bindings {

namespace {

py::object& validation_error_class() {
  static py::object* cls = nullptr;
  if (!cls) cls = new py::object();  // lives as long as the process; never destroyed at exit
  return *cls;
}

void raise_validation_error(const ValidationError& error) {
  py::list details;
  for (const auto& field : error.errors()) {
    py::dict detail;
    detail["type"] = field.type;
    detail["loc"] = py::make_tuple(field.field);
    detail["msg"] = field.message;
    details.append(detail);
  }
  py::object instance = validation_error_class()(error.what());
  instance.attr("title") = error.record();
  instance.attr("_errors") = details;
  PyErr_SetObject(validation_error_class().ptr(), instance.ptr());
}

void raise_library_error(const LibraryError& error) {
  py::object cls = py::module_::import(error.python_module().c_str()).attr(error.python_class().c_str());
  py::tuple arguments(error.arguments().size());
  for (size_t i = 0; i < error.arguments().size(); ++i) arguments[i] = py::str(error.arguments()[i]);
  py::object instance = cls(*arguments);
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

void translate(std::exception_ptr pointer) {
  try {
    std::rethrow_exception(pointer);
  } catch (const Interruption& interruption) {
    std::rethrow_exception(interruption.inner());  // handed on to the next translator
  } catch (const KeyError& error) {
    PyErr_SetObject(PyExc_KeyError, py::str(error.key()).ptr());
  } catch (const ValidationError& error) {
    raise_validation_error(error);
  } catch (const DecodeError& error) {
    PyObject* exception = PyUnicodeDecodeError_Create(
        error.encoding().c_str(), error.bytes().data(), static_cast<Py_ssize_t>(error.bytes().size()),
        static_cast<Py_ssize_t>(error.start()), static_cast<Py_ssize_t>(error.end()), error.reason().c_str());
    if (exception) {
      PyErr_SetObject(PyExc_UnicodeDecodeError, exception);
      Py_DECREF(exception);
    }
  } catch (const ValueError& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const TypeError& error) {
    PyErr_SetString(PyExc_TypeError, error.what());
  } catch (const AttributeError& error) {
    PyErr_SetString(PyExc_AttributeError, error.what());
  } catch (const IndexError& error) {
    PyErr_SetString(PyExc_IndexError, error.what());
  } catch (const NotImplementedError& error) {
    PyErr_SetString(PyExc_NotImplementedError, error.what());
  } catch (const MissingFeatureError& error) {
    PyErr_SetString(PyExc_ImportError, error.what());
  } catch (const OSError& error) {
    // OSError(errno, strerror, filename) picks the matching subclass (FileNotFoundError, ...).
    py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        error.error_number(), std::strerror(error.error_number()), error.path());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  } catch (const LibraryError& error) {
    raise_library_error(error);
  }
}

}  // namespace

void register_error_translation(py::module_& root) {
  py::dict namespace_;
  namespace_["errors"] = method(py::cpp_function(
      [](py::handle self) { return py::list(self.attr("_errors")); }, py::name("errors")));
  namespace_["__doc__"] = "A record was refused on construction; errors() lists each offending field.";
  validation_error_class() =
      make_class("ValidationError", py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_ValueError)),
                 namespace_, "sorvane.model");
  root.attr("ValidationError") = validation_error_class();
  py::register_exception_translator(&translate);
}

[[noreturn]] void rethrow_python_error(py::error_already_set& error) {
  if (!error.matches(PyExc_Exception)) throw Interruption(std::make_exception_ptr(std::move(error)));
  throw;
}

}  // namespace sorvane::bindings
