#include "common/public_surface.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/bound_call.hpp"
#include "common/instance_under_construction.hpp"
#include "common/modules.hpp"
#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace {

// --- Functions that answer inspect.signature ---------------------------------------------

// What a function made here stands for: the bound function that gets the calls, what the
// wording of its argument errors knows of it, and the method table the host reads its name and
// documentation from. Owned by a capsule that the function's `self` holds, so it lives exactly as
// long as the function (functions made for a call's result come and go).
struct Stand {
  py::object original;
  FunctionForms forms;
  std::string name;
  std::string doc;
  PyMethodDef method{};
  bool names_instance = false;  // a constructor: its first argument is the instance being made
};

constexpr const char* kStandCapsule = "sorvane.stand";

Stand* stand_of(PyObject* capsule) { return static_cast<Stand*>(PyCapsule_GetPointer(capsule, kStandCapsule)); }

// The `self` of a function made here is a module object of its own that holds the capsule. The
// host pickles a built-in function whose self is a module by reference, by its `__module__` and
// name, as it pickles a function written in Python; with any other self it would try to pickle
// the self. The key is held interned for the lookup of every call.
PyObject* stand_key() {
  static PyObject* key = PyUnicode_InternFromString("stand");
  return key;
}

py::object stand_holder(py::capsule capsule) {
  py::object holder = py::reinterpret_steal<py::object>(PyModule_New("sorvane.stand"));
  if (!holder || PyDict_SetItem(PyModule_GetDict(holder.ptr()), stand_key(), capsule.ptr()) != 0)
    throw py::error_already_set();
  return holder;
}

// The Stand of the function whose self is `holder`; null, with an error set, for any other self.
Stand* stand_held_by(PyObject* holder) {
  PyObject* capsule = PyModule_Check(holder) ? PyDict_GetItemWithError(PyModule_GetDict(holder), stand_key()) : nullptr;
  if (!capsule) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "not a function of the library");
    return nullptr;
  }
  return stand_of(capsule);
}

// The call of a function made here: the bound function it stands for gets the arguments as they
// came; a refusal of them is put in the library's words.
PyObject* hand_on(PyObject* holder, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Stand* stand = stand_held_by(holder);
  if (!stand) return nullptr;
  const CallMarks before = call_marks();
  std::optional<InstanceUnderConstruction> constructing;
  if (stand->names_instance && nargs > 0) constructing.emplace(args[0]);
  PyObject* result = PyObject_Vectorcall(stand->original.ptr(), args, static_cast<size_t>(nargs), kwnames);
  if (!result) word_refusal(stand->forms, args, static_cast<size_t>(nargs), kwnames, before);
  return result;
}

PyCFunction hand_on_method() { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&hand_on)); }

bool made_here(PyObject* function) {
  return PyCFunction_Check(function) && PyCFunction_GET_FUNCTION(function) == hand_on_method();
}

// A function bound with pybind11: a built-in function whose self is the capsule of its record.
// One made by this code in another of the library's extension modules is no such function, nor
// is one declared with its parameters (bound_call.hpp), which words its refusals itself.
bool bound_function(PyObject* function) {
  if (!PyCFunction_Check(function) || made_here(function) || declared_function(function)) return false;
  PyObject* self = PyCFunction_GET_SELF(function);
  if (!self || !PyCapsule_CheckExact(self)) return false;
  const char* name = PyCapsule_GetName(self);
  return !name || std::strcmp(name, kStandCapsule) != 0;
}

Stand* stand_of_function(py::handle function) { return stand_held_by(PyCFunction_GET_SELF(function.ptr())); }

constexpr const char* kIdentifierCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

// A default as the host reads it back from a signature head: a literal. Any other default
// (an object shown by its repr) is written as `...`, which still says that there is one.
std::string readable_default(const std::string& text) {
  static py::handle literal_eval = py::object(py::module_::import("ast").attr("literal_eval")).release();
  try {
    literal_eval(text);
    return text;
  } catch (py::error_already_set&) {
    return "...";
  }
}

// A built-in function named `name` that hands its calls to `original` and whose documentation
// starts with the signature head the host reads, followed by the original documentation (its
// typed signature line first, named `name` as well). A property's accessor (a function without
// a name) keeps its documentation as it is.
py::object standing_for(py::handle original, const std::string& name) {
  const std::string doc = documentation_of(original);
  auto stand = std::make_unique<Stand>();
  stand->original = py::reinterpret_borrow<py::object>(original);
  stand->forms = forms_of(original);
  stand->name = name;
  const size_t line_end = doc.find('\n');
  std::string line = doc.substr(0, line_end);
  // A signature line names the function, then its parameters in brackets.
  const size_t open = line.find('(');
  const bool signature_line = open != std::string::npos && open > 0 &&
                              line.find_first_not_of(kIdentifierCharacters) == open;
  std::string head;
  if (name.empty()) {
    stand->doc = doc;
  } else {
    if (signature_line) {
      line = name + line.substr(open);
      head = signature_head(line);
    } else {
      // Documentation without one: the function takes what its callee takes, which is all the
      // signature can say.
      line.clear();
      head = "(*args, **kwargs)";
    }
    if (head.empty()) stand->doc = doc;
    else if (!signature_line) stand->doc = name + head + "\n--\n\n" + doc;
    else stand->doc = name + head + "\n--\n\n" + line + (line_end == std::string::npos ? "" : doc.substr(line_end));
  }
  stand->method.ml_name = stand->name.c_str();
  stand->method.ml_meth = hand_on_method();
  stand->method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  stand->method.ml_doc = stand->doc.empty() ? nullptr : stand->doc.c_str();
  py::object module = py::getattr(original, "__module__", py::none());
  PyMethodDef* method = &stand->method;
  py::capsule owner(stand.get(), kStandCapsule, [](PyObject* capsule) { delete stand_of(capsule); });
  stand.release();
  PyObject* function = PyCFunction_NewEx(method, stand_holder(owner).ptr(), module.ptr());
  if (!function) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(function);
}

// The attribute `value` of a class with its bound function replaced, or a null object when it
// holds none.
template <class Pass>
py::object presented_attribute(py::handle value, const std::string& name, Pass& pass) {
  PyObject* raw = value.ptr();
  if (PyInstanceMethod_Check(raw)) {
    PyObject* function = PyInstanceMethod_GET_FUNCTION(raw);
    if (!bound_function(function)) return {};
    PyObject* presented = PyInstanceMethod_New(pass.present(function, name).ptr());
    if (!presented) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(presented);
  }
  const bool is_static = PyObject_TypeCheck(raw, &PyStaticMethod_Type);
  if (is_static || PyObject_TypeCheck(raw, &PyClassMethod_Type)) {
    py::object function = value.attr("__func__");
    if (!bound_function(function.ptr())) return {};
    py::handle wrapper(reinterpret_cast<PyObject*>(is_static ? &PyStaticMethod_Type : &PyClassMethod_Type));
    return wrapper(pass.present(function, name));
  }
  if (bound_function(raw)) return pass.present(value, name);
  // A property: one over accessors that word their argument errors. (Not a static one: the
  // binding library's kind of property takes no documentation when made from here.)
  if (Py_IS_TYPE(raw, &PyProperty_Type)) {
    bool changed = false;
    std::vector<py::object> accessors;
    for (const char* role : {"fget", "fset", "fdel"}) {
      py::object accessor = value.attr(role);
      if (bound_function(accessor.ptr())) {
        accessor = pass.present(accessor, "");
        stand_of_function(accessor)->forms.accessor = true;
        changed = true;
      }
      accessors.push_back(std::move(accessor));
    }
    if (!changed) return {};
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        accessors[0], accessors[1], accessors[2], value.attr("__doc__"));
  }
  return {};
}

// --- Classes that answer inspect.signature -------------------------------------------------

bool own_entry(py::handle cls, const char* name, PyObject** value = nullptr) {
  PyObject* found = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
  if (value) *value = found;
  return found != nullptr;
}

// The `__signature__` of a class that constructs through a bound `__init__`: the signature of
// that `__init__` without `self`. A class below it in the MRO (a subclass written in Python)
// that defines `__init__` or `__new__` decides for itself, so it gets None and inspect goes on
// as for any class.
py::object constructor_signature(py::handle descriptor, py::handle instance, py::handle owner) {
  if (!instance.is_none() || !PyType_Check(owner.ptr())) return py::none();
  for (py::handle klass : owner.attr("__mro__")) {
    PyObject* entry = nullptr;
    if (own_entry(klass, "__signature__", &entry) && entry == descriptor.ptr()) {
      // As inspect does for classes: the class's own __new__ before its own __init__.
      PyObject* constructor = nullptr;
      if (!own_entry(klass, "__new__", &constructor) && !own_entry(klass, "__init__", &constructor))
        return py::none();
      try {
        py::module_ inspect = py::module_::import("inspect");
        py::object signature = inspect.attr("signature")(py::handle(constructor));
        py::list parameters(signature.attr("parameters").attr("values")());
        // The class or the object under construction, which the caller does not pass.
        py::object kind = parameters.empty() ? py::none() : py::object(parameters[0].attr("kind"));
        py::object parameter = inspect.attr("Parameter");
        if (kind.is(parameter.attr("POSITIONAL_ONLY")) || kind.is(parameter.attr("POSITIONAL_OR_KEYWORD")))
          parameters = parameters[py::slice(1, {}, {})];
        return signature.attr("replace")(py::arg("parameters") = parameters);
      } catch (py::error_already_set&) {
        return py::none();
      }
    }
    if (own_entry(klass, "__init__") || own_entry(klass, "__new__")) return py::none();
  }
  return py::none();
}

py::handle signature_descriptor() {
  static py::handle descriptor = [] {
    py::dict namespace_;
    namespace_["__get__"] = method(py::cpp_function(&constructor_signature, py::name("__get__"), py::arg("self"),
                                                    py::arg("instance"), py::arg("owner") = py::none()));
    namespace_["__doc__"] = "The signature of the constructor of the class it is read from.";
    return make_class("ConstructorSignature", py::tuple(), namespace_, "sorvane")().release();
  }();
  return descriptor;
}

// --- Walking what a module binds -----------------------------------------------------------

bool ours(py::handle cls) {
  py::object module = py::getattr(cls, "__module__", py::none());
  return PyUnicode_Check(module.ptr()) && module.cast<std::string>().rfind("sorvane", 0) == 0;
}

// What the pass has seen and replaced: tables of handlers in the namespaces it walks (a dict of
// functions by tag, say) are made to hold the functions that callers read from the namespace.
struct Pass {
  std::unordered_set<PyObject*> seen;
  std::unordered_map<PyObject*, py::object> replaced;  // bound function -> the function made for it
  std::vector<py::object> tables;

  py::object present(py::handle original, const std::string& name) {
    py::object made = standing_for(original, name);
    replaced.emplace(original.ptr(), made);
    return made;
  }

  void note_table(py::handle value) {
    if (PyDict_CheckExact(value.ptr())) tables.push_back(py::reinterpret_borrow<py::object>(value));
  }

  void update_tables() {
    for (const py::object& table : tables) {
      py::dict entries = py::reinterpret_borrow<py::dict>(table);
      for (auto [key, value] : py::dict(entries.attr("copy")())) {
        const auto found = replaced.find(value.ptr());
        if (found != replaced.end()) entries[key] = found->second;
      }
    }
  }
};

void present_class(py::handle cls, Pass& pass) {
  if (!pass.seen.insert(cls.ptr()).second || !ours(cls)) return;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // The host's messages print a type by the name it was made with, cut at 50 characters;
  // setting `__name__` makes that its own name, as for a class written in Python.
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strchr(type->tp_name, '.'))
    cls.attr("__name__") = cls.attr("__name__");
  for (auto [key, value] : py::dict(cls.attr("__dict__"))) {  // a copy: the class changes below
    if (PyType_Check(value.ptr())) {
      present_class(value, pass);
      continue;
    }
    pass.note_table(value);
    py::object presented = presented_attribute(value, key.cast<std::string>(), pass);
    if (presented) py::setattr(cls, key, presented);
  }
  if ((own_entry(cls, "__init__") || own_entry(cls, "__new__")) && !own_entry(cls, "__signature__"))
    py::setattr(cls, "__signature__", signature_descriptor());
}

void present_module(py::module_ module, const std::string& root_name, Pass& pass) {
  if (!pass.seen.insert(module.ptr()).second) return;
  for (auto [key, value] : py::dict(module.attr("__dict__").attr("copy")())) {
    if (PyModule_Check(value.ptr())) {
      const std::string name = py::str(value.attr("__name__")).cast<std::string>();
      if (name.rfind(root_name + ".", 0) == 0) present_module(py::reinterpret_borrow<py::module_>(value), root_name, pass);
    } else if (PyType_Check(value.ptr())) {
      present_class(value, pass);
    } else if (bound_function(value.ptr())) {
      py::setattr(module, key, pass.present(value, key.cast<std::string>()));
    } else {
      pass.note_table(value);
    }
  }
}

}  // namespace

std::string signature_head(std::string_view line) {
  const size_t open = line.find('(');
  if (open == std::string_view::npos || closing_bracket(line, open) == std::string_view::npos) return {};
  const auto parameters = parse_parameters(line);
  for (const Parameter& parameter : parameters)
    if (parameter.name.empty()) return {};
  return written_parameters(parameters, false);
}

std::string written_parameters(const std::vector<Parameter>& parameters, bool typed) {
  std::string out = "(";
  bool keyword_only_marked = false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& parameter = parameters[i];
    if (parameter.kind == Kind::KeywordOnly && !keyword_only_marked) {
      out += out.size() > 1 ? ", *" : "*";
      keyword_only_marked = true;
    }
    if (out.size() > 1) out += ", ";
    if (parameter.kind == Kind::VarPositional) {
      out += "*" + parameter.name;
      keyword_only_marked = true;
    } else if (parameter.kind == Kind::VarKeyword) {
      out += "**" + parameter.name;
    } else if (typed) {
      out += parameter.name + ": " + parameter.annotation;
      if (parameter.has_default) out += " = " + parameter.default_text;
    } else {
      out += parameter.name;
      if (parameter.has_default) out += "=" + readable_default(parameter.default_text);
    }
    const bool last_positional_only = parameter.kind == Kind::Positional &&
                                      (i + 1 == parameters.size() || parameters[i + 1].kind != Kind::Positional);
    if (last_positional_only) out += ", /";
  }
  return out + ")";
}

py::handle stood_for(py::handle function) {
  if (function && made_here(function.ptr())) {
    if (Stand* stand = stand_of_function(function)) return stand->original;
    PyErr_Clear();
  }
  return function;
}

py::object stand_in_for(py::handle function, const std::string& name) {
  if (made_here(function.ptr()) || declared_function(function.ptr())) return py::reinterpret_borrow<py::object>(function);
  if (name.empty()) {
    py::object own = py::getattr(function, "__name__", py::none());
    return standing_for(function, PyUnicode_Check(own.ptr()) ? own.cast<std::string>() : std::string());
  }
  py::object made = standing_for(function, name);
  stand_of_function(made)->forms.name = name;
  return made;
}

void construct_with_instance(py::handle cls) {
  PyObject* entry = nullptr;
  if (!own_entry(cls, "__init__", &entry) || !PyInstanceMethod_Check(entry) ||
      !bound_function(PyInstanceMethod_GET_FUNCTION(entry)))
    throw std::logic_error("construct_with_instance: the class has no bound constructor of its own");
  py::object made = standing_for(PyInstanceMethod_GET_FUNCTION(entry), "__init__");
  stand_of_function(made)->names_instance = true;
  PyObject* method = PyInstanceMethod_New(made.ptr());
  if (!method) throw py::error_already_set();
  py::setattr(cls, "__init__", py::reinterpret_steal<py::object>(method));
}

void present_public_surface(py::module_ root) {
  Pass pass;
  const std::string root_name = py::str(root.attr("__name__")).cast<std::string>();
  present_module(root, root_name, pass);
  // Every registered bound class, also one the walk above did not reach: one that a module held
  // when it was registered and no longer names, or one of another of the package's modules.
  for (const py::handle& cls : bound_classes()) present_class(cls, pass);
  pass.update_tables();
}

}  // namespace sorvane::bindings
