#include "common/file_path.hpp"

#include "common/record_class.hpp"

namespace sorvane::bindings {

namespace {

[[noreturn]] void refuse(py::handle value, std::string_view argument) {
  throw py::type_error(std::string(argument) + " must be str, bytes or os.PathLike, not " + type_name_of(value));
}

bool has_fspath(py::handle value) {
  // Looked up on the type, as os.fspath does: an instance attribute of that name is no path.
  return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), "__fspath__") != 0;
}

std::string bytes_of(PyObject* bytes) {
  return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

}  // namespace

std::string path_from_python(py::handle value, std::string_view argument) {
  py::object path = py::reinterpret_borrow<py::object>(value);
  if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) {
    if (!has_fspath(value)) refuse(value, argument);
    PyObject* given = PyOS_FSPath(value.ptr());
    if (!given) throw py::error_already_set();
    path = py::reinterpret_steal<py::object>(given);
  }
  if (PyBytes_Check(path.ptr())) return bytes_of(path.ptr());
  if (PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr())) {
    std::string out = bytes_of(encoded);
    Py_DECREF(encoded);
    return out;
  }
  // Only a lone surrogate that "surrogateescape" did not make fails: it keeps the three-byte
  // form the core keeps text in.
  PyErr_Clear();
  PyObject* kept = PyUnicode_AsEncodedString(path.ptr(), "utf-8", "surrogatepass");
  if (!kept) throw py::error_already_set();
  std::string out = bytes_of(kept);
  Py_DECREF(kept);
  return out;
}

bool is_path_object(py::handle value) {
  return !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && has_fspath(value);
}

py::str path_to_python(std::string_view path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::list paths_to_python(const std::vector<std::string>& paths) {
  py::list out;
  for (const std::string& path : paths) out.append(path_to_python(path));
  return out;
}

}  // namespace sorvane::bindings
