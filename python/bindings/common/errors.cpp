#include "common/errors.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bound_function.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/stop_check.hpp"
#include "platform/http/http_client.hpp"
#include "base/codec_errors.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "sorvane/loader/html/exception/html_load_exception.hpp"

namespace sorvane::bindings {

namespace {

py::object& validation_error_class() {
  static py::object* cls = nullptr;
  if (!cls) cls = new py::object();  // lives as long as the process; never destroyed at exit
  return *cls;
}

py::object& missing_key_error_class() {
  static py::object* cls = nullptr;
  if (!cls) cls = new py::object();  // lives as long as the process; never destroyed at exit
  return *cls;
}

// Raises `type` with a native text as its message. Every native text (messages, and the paths
// and names they carry) reaches Python through utf8_to_text: bytes that are not UTF-8, such as
// those of a file name os.fsdecode gave as surrogate escapes, come back as those escapes, so no
// message is lost or empty and a path equals the str the caller passed.
void raise_text(PyObject* type, std::string_view text) {
  py::object instance = py::reinterpret_borrow<py::object>(type)(utf8_to_text(text));
  PyErr_SetObject(type, instance.ptr());
}

void raise_validation_error(const ValidationError& error) {
  py::list details;
  for (const auto& field : error.errors()) {
    py::dict detail;
    detail["type"] = utf8_to_text(field.type);
    detail["loc"] = py::make_tuple(utf8_to_text(field.field));
    detail["msg"] = utf8_to_text(field.message);
    details.append(detail);
  }
  py::object instance = validation_error_class()(utf8_to_text(error.what()));
  instance.attr("title") = utf8_to_text(error.record());
  instance.attr("_errors") = details;
  PyErr_SetObject(validation_error_class().ptr(), instance.ptr());
}

void raise_library_error(const LibraryError& error) {
  py::object cls = py::module_::import(error.python_module().c_str()).attr(error.python_class().c_str());
  py::tuple arguments(error.arguments().size());
  for (size_t i = 0; i < error.arguments().size(); ++i) arguments[i] = utf8_to_text(error.arguments()[i]);
  py::object instance = cls(*arguments);
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

void translate(std::exception_ptr pointer);

// The Python class the binding library raises for a C++ standard or binding-library error.
PyObject* standard_error_class(const std::exception& error) {
  if (const auto* builtin = dynamic_cast<const py::builtin_exception*>(&error)) {
    builtin->set_error();
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (type) Py_DECREF(type);  // a built-in class, alive as long as the interpreter
    return type ? type : PyExc_RuntimeError;
  }
  if (dynamic_cast<const std::out_of_range*>(&error)) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&error)) return PyExc_OverflowError;
  if (dynamic_cast<const std::domain_error*>(&error) || dynamic_cast<const std::invalid_argument*>(&error) ||
      dynamic_cast<const std::length_error*>(&error) || dynamic_cast<const std::range_error*>(&error))
    return PyExc_ValueError;
  return PyExc_RuntimeError;
}

// Raises a standard error with its text decoded as raise_text does; a Python error pending
// meanwhile becomes its cause, as the binding library would have made it.
void raise_standard_error(const std::exception& error) {
  PyObject *pending_type, *pending, *pending_traceback;
  PyErr_Fetch(&pending_type, &pending, &pending_traceback);
  PyObject* type = standard_error_class(error);
  raise_text(type, error.what());
  if (!pending_type) return;
  PyErr_NormalizeException(&pending_type, &pending, &pending_traceback);
  if (pending_traceback) PyException_SetTraceback(pending, pending_traceback);
  PyObject *raised_type, *raised, *raised_traceback;
  PyErr_Fetch(&raised_type, &raised, &raised_traceback);
  Py_INCREF(pending);
  PyException_SetCause(raised, pending);  // steals the reference
  PyException_SetContext(raised, pending);  // steals the other one
  Py_XDECREF(pending_type);
  Py_XDECREF(pending_traceback);
  PyErr_Restore(raised_type, raised, raised_traceback);
}

// A service's own error surfaces as the Python class the service module names, with the
// status and the service's error code. (Failures of the HTTP exchange itself are translated
// where sorvane.platform.http is bound.)
void raise_service_error(const platform::http::ServiceError& error) {
  py::object cls = py::module_::import(error.python_module().c_str()).attr(error.python_class().c_str());
  py::object instance = cls(utf8_to_text(error.what()), error.status_code(), utf8_to_text(error.error_code()));
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

// A chain deeper than this is cut: the innermost exception kept has the original error as its
// cause (every message still carries all prefixes).
constexpr size_t kMaxChainedLevels = 16;

void raise_html_load_exception(const loader::html::exception::HtmlLoadException& error) {
  py::object cls = py::module_::import(error.python_module().c_str()).attr(error.python_class().c_str());
  const std::string message = error.what();
  const auto& prefixes = error.prefixes();
  if (prefixes.empty()) {
    py::object instance = cls(utf8_to_text(message));
    PyErr_SetObject(cls.ptr(), instance.ptr());
    return;
  }
  py::object cause = error.root_cause() ? python_exception(error.root_cause()) : py::none();
  const size_t levels = std::min(prefixes.size(), kMaxChainedLevels);
  std::vector<size_t> offsets(levels, 0);
  for (size_t i = 1; i < levels; ++i) offsets[i] = offsets[i - 1] + prefixes[i - 1].size();
  py::object current = cause;
  for (size_t i = levels; i-- > 0;) {
    py::object instance = cls(utf8_to_text(std::string_view(message).substr(offsets[i])));
    if (!current.is_none()) PyException_SetCause(instance.ptr(), current.inc_ref().ptr());
    current = instance;
  }
  PyErr_SetObject(cls.ptr(), current.ptr());
}

std::vector<ErrorTranslator>& package_translators() {
  static std::vector<ErrorTranslator> translators;
  return translators;
}

void translate(std::exception_ptr pointer) {
  for (ErrorTranslator translator : package_translators())
    if (translator(pointer)) return;
  try {
    std::rethrow_exception(pointer);
  } catch (const Interruption& interruption) {
    std::rethrow_exception(interruption.inner());  // handed on to the next translator
  } catch (const MissingKeyError& error) {
    raise_text(missing_key_error_class().ptr(), error.what());
  } catch (const KeyError& error) {
    PyErr_SetObject(PyExc_KeyError, utf8_to_text(error.key()).ptr());
  } catch (const ValidationError& error) {
    raise_validation_error(error);
  } catch (const DecodeError& error) {
    PyObject* exception = PyUnicodeDecodeError_Create(
        error.encoding().c_str(), error.bytes().data(), static_cast<Py_ssize_t>(error.bytes().size()),
        static_cast<Py_ssize_t>(error.start()), static_cast<Py_ssize_t>(error.end()), error.reason().c_str());
    // The file is named in a note, which pickles with the error; its arguments stay the host's five.
    const auto* in_file = dynamic_cast<const FileDecodeError*>(&error);
    if (exception && in_file) {
      const std::string note = "while reading the file " + in_file->file();
      PyObject* text = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "surrogateescape");
      PyObject* added = text ? PyObject_CallMethod(exception, "add_note", "O", text) : nullptr;
      Py_XDECREF(text);
      if (!added) {
        Py_DECREF(exception);
        return;
      }
      Py_DECREF(added);
    }
    if (exception) {
      PyErr_SetObject(PyExc_UnicodeDecodeError, exception);
      Py_DECREF(exception);
    }
  } catch (const ValueError& error) {
    raise_text(PyExc_ValueError, error.what());
  } catch (const TypeError& error) {
    raise_text(PyExc_TypeError, error.what());
  } catch (const AttributeError& error) {
    raise_text(PyExc_AttributeError, error.what());
  } catch (const IndexError& error) {
    raise_text(PyExc_IndexError, error.what());
  } catch (const LookupError& error) {
    raise_text(PyExc_LookupError, error.what());
  } catch (const RecursionError& error) {
    raise_text(PyExc_RecursionError, error.what());
  } catch (const NotImplementedError& error) {
    raise_text(PyExc_NotImplementedError, error.what());
  } catch (const MissingFeatureError& error) {
    py::object exception = py::reinterpret_borrow<py::object>(PyExc_ImportError)(utf8_to_text(error.what()));
    if (!error.cause().empty()) {
      py::object cause = py::reinterpret_borrow<py::object>(PyExc_ImportError)(utf8_to_text(error.cause()));
      PyException_SetCause(exception.ptr(), cause.release().ptr());  // takes the reference
    }
    PyErr_SetObject(PyExc_ImportError, exception.ptr());
  } catch (const FileNotFoundError& error) {
    raise_text(PyExc_FileNotFoundError, error.what());
  } catch (const OSError& error) {
    // OSError(errno, strerror, filename) picks the matching subclass (FileNotFoundError, ...).
    py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        error.error_number(), utf8_to_text(std::strerror(error.error_number())), utf8_to_text(error.path()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  } catch (const HostCallError& error) {
    py::error_already_set copy = error.error();
    copy.restore();
  } catch (const loader::html::exception::HtmlLoadException& error) {
    raise_html_load_exception(error);
  } catch (const LibraryError& error) {
    raise_library_error(error);
  } catch (const platform::http::ServiceError& error) {
    raise_service_error(error);
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // Everything else keeps the binding library's mapping, unless its text is not UTF-8: that
    // mapping would lose the message.
    if (base::is_utf8(error.what())) throw;
    raise_standard_error(error);
  }
}

}  // namespace

void add_error_translator(ErrorTranslator translator) { package_translators().push_back(translator); }

void register_error_translation(py::module_& root) {
  install_stop_check();
  py::dict namespace_;
  namespace_["errors"] = method(declared_function(
      "errors", {parameter("self")}, [](py::handle self) { return py::list(self.attr("_errors")); }));
  namespace_["__doc__"] = "A record was refused on construction; errors() lists each offending field.";
  validation_error_class() =
      make_class("ValidationError", py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_ValueError)),
                 namespace_, "sorvane.model");
  root.attr("ValidationError") = validation_error_class();

  // A KeyError whose str() is its sentence, not the quoted key as KeyError shows it; a
  // ValueError too, which is what such refusals were before.
  py::dict missing_key_namespace;
  missing_key_namespace["__str__"] =
      method(declared_function("__str__", {parameter("self")}, [](py::handle self) -> py::object {
        py::tuple arguments = self.attr("args");
        if (arguments.size() == 1) return py::str(arguments[0]);
        return py::reinterpret_borrow<py::object>(PyExc_Exception).attr("__str__")(self);
      }));
  missing_key_namespace["__doc__"] = "A required key is missing; the message says which and where.";
  missing_key_error_class() =
      make_class("MissingKeyError",
                 py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_KeyError),
                                py::reinterpret_borrow<py::object>(PyExc_ValueError)),
                 missing_key_namespace, "sorvane.model");
  root.attr("MissingKeyError") = missing_key_error_class();
  py::register_exception_translator(&translate);
}

void share_error_translation(py::module_ native_root) {
  install_stop_check();
  validation_error_class() = native_root.attr("ValidationError");
  missing_key_error_class() = native_root.attr("MissingKeyError");
}

HostCallError::HostCallError(py::error_already_set error)
    : std::runtime_error(text_to_utf8(py::str(error.value()))), error_(std::move(error)) {}

py::object python_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (const HostCallError& e) {
    return e.error().value();
  } catch (...) {
  }
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  try {
    translate(error);
  } catch (...) {
  }
  if (!PyErr_Occurred()) raise_text(PyExc_RuntimeError, text);
  py::error_already_set fetched;
  return fetched.value();
}

[[noreturn]] void raise_out_of_memory(const std::string& operation, py::handle subject) {
  // Made from what memory is left: should even that fail, the host's own MemoryError stands.
  PyObject* shown = PyObject_Repr(subject.ptr());
  if (!shown) throw py::error_already_set();
  PyObject* message = PyUnicode_FromFormat("%s: not enough memory to load %U", operation.c_str(), shown);
  Py_DECREF(shown);
  if (!message) throw py::error_already_set();
  PyErr_SetObject(PyExc_MemoryError, message);
  Py_DECREF(message);
  throw py::error_already_set();
}

[[noreturn]] void rethrow_python_error(py::error_already_set& error) {
  if (!error.matches(PyExc_Exception)) throw Interruption(std::make_exception_ptr(std::move(error)));
  throw;
}

}  // namespace sorvane::bindings
