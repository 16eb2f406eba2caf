#include "common/bound_function.hpp"

namespace sorvane::bindings::declared {

namespace {

// What a freestanding function needs at each call: the function that does the work, and the
// method table the host reads its name and documentation from. Owned by a capsule that the
// function's `self` holds, so it lives exactly as long as the function.
struct Freestanding {
  py::object callee;
  std::string name;
  std::string doc;
  PyMethodDef method{};
};

constexpr const char* kCapsule = "sorvane.freestanding_function";

// The key of the capsule in the dict of the module object that is the function's `self`, held
// interned for the lookup of every call.
PyObject* capsule_key() {
  static PyObject* key = PyUnicode_InternFromString("function");
  return key;
}

PyObject* hand_on(PyObject* holder, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = PyDict_GetItemWithError(PyModule_GetDict(holder), capsule_key());
  if (!capsule) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "not a function of the library");
    return nullptr;
  }
  auto* function = static_cast<Freestanding*>(PyCapsule_GetPointer(capsule, kCapsule));
  if (!function) return nullptr;
  return PyObject_Vectorcall(function->callee.ptr(), args, static_cast<size_t>(nargs), kwnames);
}

}  // namespace

py::object freestanding_function(py::object callee, const std::string& name, const std::string& doc) {
  auto made = std::make_unique<Freestanding>();
  made->callee = std::move(callee);
  made->name = name;
  made->doc = doc;
  made->method.ml_name = made->name.c_str();
  made->method.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&hand_on));
  made->method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  made->method.ml_doc = made->doc.c_str();
  PyMethodDef* method = &made->method;
  py::capsule owner(made.get(), kCapsule, [](PyObject* capsule) {
    delete static_cast<Freestanding*>(PyCapsule_GetPointer(capsule, kCapsule));
  });
  made.release();
  py::object holder = py::reinterpret_steal<py::object>(PyModule_New(kCapsule));
  if (!holder || PyDict_SetItem(PyModule_GetDict(holder.ptr()), capsule_key(), owner.ptr()) != 0)
    throw py::error_already_set();
  PyObject* function = PyCFunction_NewEx(method, holder.ptr(), nullptr);
  if (!function) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(function);
}

}  // namespace sorvane::bindings::declared
