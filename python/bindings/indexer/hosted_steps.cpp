/*
 * Finds whether a Python subclass replaces a step of a library class, and keeps the class that
 * hosted steps check chunks against.
 */
#include "indexer/hosted_steps.hpp"

namespace sorvane::bindings {

py::function replacement_below(py::handle object, const char* name, py::handle library_class) {
  py::str key(name);
  auto* library = reinterpret_cast<PyTypeObject*>(library_class.ptr());
  for (py::handle cls : py::reinterpret_borrow<py::tuple>(Py_TYPE(object.ptr())->tp_mro)) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    if (dict == nullptr) continue;
    const int defined = PyDict_Contains(dict, key.ptr());
    if (defined < 0) throw py::error_already_set();
    // A definer that is the library class or one of its bases means no replacement. For class
    // Mine(Mixin, Library), a name in Mixin is met first and counts as one.
    if (defined == 0) continue;
    // The first class that defines the name gives it, as Python's own look-up finds it.
    if (PyType_IsSubtype(library, reinterpret_cast<PyTypeObject*>(cls.ptr()))) return {};
    // getattr on the object, not the dict entry, gives a bound method.
    return py::reinterpret_borrow<py::function>(py::getattr(object, key));
  }
  return {};
}

py::handle chunk_class() {
  static py::handle cls = py::object(py::module_::import("sorvane._native.platform.core").attr("Chunk")).release();
  return cls;
}

}  // namespace sorvane::bindings
