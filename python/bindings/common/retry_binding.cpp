/*
 * Carries retry settings between Python and the core. Exception classes come in as
 * `PythonExceptionClass` objects, which translate a core error to its Python exception and test it
 * with isinstance. Going out, each becomes a Python class again or, failing that, its name. Whole
 * configurations are read from a record, a dict or None.
 */
#include "common/retry_binding.hpp"

#include "common/errors.hpp"
#include "common/gil.hpp"

namespace sorvane::bindings {

// `name_` is declared before `cls_`, so the name is read from `cls` before the move empties it.
PythonExceptionClass::PythonExceptionClass(py::object cls)
    : name_(py::str(cls.attr("__name__")).cast<std::string>()), cls_(new py::object(std::move(cls))) {}

PythonExceptionClass::~PythonExceptionClass() {
  if (!Py_IsInitialized()) return;  // the interpreter is gone; nothing left to release
  GilAcquire gil;
  delete cls_;
}

bool PythonExceptionClass::matches(const std::exception_ptr& error) const {
  if (!error) return false;
  GilAcquire gil;
  py::object exception = python_exception(error);
  const int result = PyObject_IsInstance(exception.ptr(), cls_->ptr());
  // A metaclass's `__instancecheck__` may raise; that error is cleared and counts as no match.
  if (result < 0) {
    PyErr_Clear();
    return false;
  }
  return result == 1;
}

std::vector<std::shared_ptr<const ExceptionClass>> exception_classes_from_python(py::handle value) {
  std::vector<std::shared_ptr<const ExceptionClass>> out;
  if (value.is_none()) return out;
  if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value))
    throw ValueError("RetryConfig.retry_on_exceptions must be a tuple of exception classes");
  for (py::handle item : value) {
    // The type check comes first because `PyType_IsSubtype` needs a type object: an instance such
    // as `ValueError()` is refused there.
    if (!PyType_Check(item.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(item.ptr()),
                                                       reinterpret_cast<PyTypeObject*>(PyExc_BaseException)))
      throw ValueError("RetryConfig.retry_on_exceptions must hold exception classes, not " +
                       py::repr(item).cast<std::string>());
    out.push_back(std::make_shared<PythonExceptionClass>(py::reinterpret_borrow<py::object>(item)));
  }
  return out;
}

py::tuple exception_classes_to_python(const std::vector<std::shared_ptr<const ExceptionClass>>& classes) {
  py::list out;
  py::module_ http = py::module_::import("sorvane._native.platform.http");
  for (const auto& kind : classes) {
    // A class that came from Python goes back as the same object; other kinds are looked up by
    // name in the http module.
    if (const auto* python = dynamic_cast<const PythonExceptionClass*>(kind.get())) out.append(python->cls());
    else if (py::hasattr(http, kind->name().c_str())) out.append(http.attr(kind->name().c_str()));
    else out.append(py::str(kind->name()));
  }
  return py::tuple(out);
}

std::optional<RetryConfig> retry_config_from_python(py::handle value) {
  if (value.is_none()) return std::nullopt;
  py::object cls = py::module_::import("sorvane._native.platform.core").attr("RetryConfig");
  if (py::isinstance<py::dict>(value)) return cls.attr("model_validate")(value).cast<RetryConfig>();
  if (py::isinstance(value, cls)) return value.cast<RetryConfig>();
  throw TypeError("retry_config must be a RetryConfig, a dict of its fields or None, not " +
                  py::type::handle_of(value).attr("__name__").cast<std::string>());
}

}  // namespace sorvane::bindings
