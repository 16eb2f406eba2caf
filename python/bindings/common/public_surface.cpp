#include "common/public_surface.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/modules.hpp"
#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace {

// --- Functions that answer inspect.signature ---------------------------------------------

// The call of a function made here: its `self` is the bound function it stands for, which gets
// the arguments as they came.
PyObject* hand_on(PyObject* original, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return PyObject_Vectorcall(original, args, static_cast<size_t>(nargs), kwnames);
}

PyCFunction hand_on_method() { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&hand_on)); }

bool made_here(PyObject* function) {
  return PyCFunction_Check(function) && PyCFunction_GET_FUNCTION(function) == hand_on_method();
}

// A function bound with pybind11: a built-in function whose self is the capsule of its record.
bool bound_function(PyObject* function) {
  if (!PyCFunction_Check(function) || made_here(function)) return false;
  PyObject* self = PyCFunction_GET_SELF(function);
  return self && PyCapsule_CheckExact(self);
}

constexpr const char* kIdentifierCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

// The method tables of the functions made here live as long as the process: the functions may
// outlive the module's own clean-up at exit.
struct Definition {
  std::string name;
  std::string doc;
  PyMethodDef method{};
};

std::deque<Definition>& definitions() {
  static auto* made = new std::deque<Definition>;
  return *made;
}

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

// "name(a: int, b: str = 'x', *, c: bool = False, **kwargs) -> R" as the host's signature head
// "(a, b='x', *, c=False, **kwargs)"; empty when the line is no signature.
std::string text_signature(std::string_view line) {
  const size_t open = line.find('(');
  if (open == std::string_view::npos || closing_bracket(line, open) == std::string_view::npos) return {};
  std::string out = "(";
  bool keyword_only_marked = false;
  const auto parameters = parse_parameters(line);
  for (size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& parameter = parameters[i];
    if (parameter.name.empty()) return {};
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

// A built-in function named `name` that hands its calls to `original` and whose documentation
// starts with the signature head the host reads, followed by the original documentation (its
// typed signature line first, named `name` as well).
py::object standing_for(py::handle original, const std::string& name) {
  py::object doc_object = original.attr("__doc__");
  const std::string doc = PyUnicode_Check(doc_object.ptr()) ? doc_object.cast<std::string>() : std::string();
  const size_t line_end = doc.find('\n');
  std::string line = doc.substr(0, line_end);
  // A signature line names the function, then its parameters in brackets.
  const size_t open = line.find('(');
  const bool signature_line = open != std::string::npos && open > 0 &&
                              line.find_first_not_of(kIdentifierCharacters) == open;
  std::string head;
  if (signature_line) {
    line = name + line.substr(open);
    head = text_signature(line);
  } else {
    // Documentation without one: the function takes what its callee takes, which is all the
    // signature can say.
    line.clear();
    head = "(*args, **kwargs)";
  }
  Definition& made = definitions().emplace_back();
  made.name = name;
  if (head.empty()) made.doc = doc;
  else if (!signature_line) made.doc = name + head + "\n--\n\n" + doc;
  else made.doc = name + head + "\n--\n\n" + line + (line_end == std::string::npos ? "" : doc.substr(line_end));
  made.method.ml_name = made.name.c_str();
  made.method.ml_meth = hand_on_method();
  made.method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  made.method.ml_doc = made.doc.empty() ? nullptr : made.doc.c_str();
  py::object module = py::getattr(original, "__module__", py::none());
  PyObject* function = PyCFunction_NewEx(&made.method, original.ptr(), module.ptr());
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

py::handle stood_for(py::handle function) {
  if (function && made_here(function.ptr())) return PyCFunction_GET_SELF(function.ptr());
  return function;
}

void present_public_surface(py::module_ root) {
  Pass pass;
  const std::string root_name = py::str(root.attr("__name__")).cast<std::string>();
  present_module(root, root_name, pass);
  // Classes bound without a name in any module (the types of objects that calls return).
  std::vector<PyObject*> bound;
  for (const auto& [type, infos] : py::detail::get_internals().registered_types_py)
    if (infos.size() == 1 && infos.front()->type == type) bound.push_back(reinterpret_cast<PyObject*>(type));
  for (PyObject* type : bound) present_class(py::handle(type), pass);
  pass.update_tables();
}

}  // namespace sorvane::bindings
