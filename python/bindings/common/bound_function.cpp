#include "common/bound_function.hpp"

#include <structmember.h>

#include <string_view>

namespace sorvane::bindings::declared {

namespace {

// What a freestanding function needs at each call: the function that does the work, and the
// method table the host reads its name and documentation from. Owned by a capsule that the
// function's `self` holds, so it lives exactly as long as the function.
struct Freestanding {
  Callee callee;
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
  try {
    // Temporaries a conversion makes live until the call returns, as in any bound function.
    const py::detail::loader_life_support temporaries;
    py::tuple positional(nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    py::dict named;
    const Py_ssize_t named_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < named_count; ++i)
      if (PyDict_SetItem(named.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) != 0) return nullptr;
    return function->callee(positional, named).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread unwinds through
#endif
  } catch (...) {
    // Every failure is translated as the binding library translates its own functions' failures:
    // the library's translators first, the binding library's default last.
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) ||
        py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      return nullptr;
    PyErr_SetString(PyExc_SystemError, "a failure no translator took escaped a library function");
    return nullptr;
  }
}

}  // namespace

py::object freestanding_function(Callee callee, const std::string& name, const std::string& doc) {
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

namespace sorvane::bindings {

namespace {

// A static method of a class of ours: the freestanding function that does the work, with the
// path pickle finds it at.
struct StaticFunction {
  PyObject_HEAD
  PyObject* function;
  PyObject* qualname;
  PyObject* module;
  PyObject* weak_references;
};

PyObject* static_function_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return PyObject_Call(reinterpret_cast<StaticFunction*>(self)->function, args, kwargs);
}

int static_function_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* made = reinterpret_cast<StaticFunction*>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(made->function);
  Py_VISIT(made->qualname);
  Py_VISIT(made->module);
  return 0;
}

int static_function_clear(PyObject* self) {
  auto* made = reinterpret_cast<StaticFunction*>(self);
  Py_CLEAR(made->function);
  Py_CLEAR(made->qualname);
  Py_CLEAR(made->module);
  return 0;
}

void static_function_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (reinterpret_cast<StaticFunction*>(self)->weak_references) PyObject_ClearWeakRefs(self);
  static_function_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Read from the function it stands for.
PyObject* function_attribute(PyObject* self, void* name) {
  return PyObject_GetAttrString(reinterpret_cast<StaticFunction*>(self)->function, static_cast<const char*>(name));
}

PyObject* static_function_repr(PyObject* self) {
  return PyUnicode_FromFormat("<built-in function %U>", reinterpret_cast<StaticFunction*>(self)->qualname);
}

// Pickled by reference: the host looks the path up from the module, attribute by attribute.
PyObject* static_function_reduce(PyObject* self, PyObject*) {
  return Py_NewRef(reinterpret_cast<StaticFunction*>(self)->qualname);
}

// Read from a class without staticmethod around it, it is still the function itself (and
// inspect counts it among routines, so help() documents it as one).
PyObject* static_function_get(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

PyMemberDef static_function_members[] = {
    {"__wrapped__", T_OBJECT, offsetof(StaticFunction, function), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(StaticFunction, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(StaticFunction, module), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(StaticFunction, weak_references), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef static_function_getset[] = {
    {"__name__", function_attribute, nullptr, nullptr, const_cast<char*>("__name__")},
    {"__doc__", function_attribute, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__text_signature__", function_attribute, nullptr, nullptr, const_cast<char*>("__text_signature__")},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef static_function_methods[] = {
    {"__reduce__", static_function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject* static_function_type() {
  static PyTypeObject* type = [] {
    PyType_Slot slots[] = {
        {Py_tp_call, reinterpret_cast<void*>(static_function_call)},
        {Py_tp_traverse, reinterpret_cast<void*>(static_function_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(static_function_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(static_function_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(static_function_repr)},
        {Py_tp_descr_get, reinterpret_cast<void*>(static_function_get)},
        {Py_tp_members, static_function_members},
        {Py_tp_getset, static_function_getset},
        {Py_tp_methods, static_function_methods},
        {0, nullptr}};
    PyType_Spec type_layout{"sorvane.static_function", sizeof(StaticFunction), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                     slots};
    PyObject* made = PyType_FromSpec(&type_layout);
    if (!made) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(made);
  }();
  return type;
}

py::object static_function(py::handle function, py::handle qualname, py::handle module) {
  auto* made = PyObject_GC_New(StaticFunction, static_function_type());
  if (!made) throw py::error_already_set();
  made->function = Py_NewRef(function.ptr());
  made->qualname = Py_NewRef(qualname.ptr());
  made->module = Py_NewRef(module.ptr());
  made->weak_references = nullptr;
  PyObject_GC_Track(made);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(made));
}

// Whether `function` is one that freestanding_function made.
bool is_freestanding(PyObject* function) {
  if (!PyCFunction_Check(function)) return false;
  PyObject* self = PyCFunction_GET_SELF(function);
  return self && PyModule_Check(self) && std::string_view(PyModule_GetName(self) ? PyModule_GetName(self) : "") == declared::kCapsule;
}

}  // namespace

void present_static_methods(py::handle cls) {
  py::dict entries(cls.attr("__dict__"));
  for (auto [name, entry] : entries) {
    if (!PyObject_TypeCheck(entry.ptr(), &PyStaticMethod_Type)) continue;
    py::object function = entry.attr("__func__");
    if (!is_freestanding(function.ptr())) continue;
    py::str qualname(py::str(cls.attr("__qualname__")).cast<std::string>() + "." + py::str(name).cast<std::string>());
    // The class's module as the caller imports it, where pickle looks the class up.
    py::setattr(cls, name, py::staticmethod(static_function(function, qualname, cls.attr("__module__"))));
  }
}

}  // namespace sorvane::bindings
