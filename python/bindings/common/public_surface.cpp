#include "common/public_surface.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/modules.hpp"
#include "common/settings_repr.hpp"
#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace {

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

// Written without a type in a typed line: a parameter without one, and the object a method of a
// class made in Python is called on, which is of that class and would only read as "object".
bool untyped_in_writing(const Parameter& parameter) {
  return parameter.annotation.empty() || (parameter.name == "self" && parameter.annotation == "object");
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
    namespace_["__get__"] =
        method(declared_function("__get__", {parameter("self"), parameter("instance"), parameter("owner", py::none())},
                                 &constructor_signature));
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

// --- Settings: their documentation and the repr that shows them ------------------------------

// The function a class's own constructor runs, or null when the class defines none.
py::handle own_constructor(py::handle cls) {
  PyObject* entry = nullptr;
  if (!own_entry(cls, "__init__", &entry)) return {};
  return PyInstanceMethod_Check(entry) ? PyInstanceMethod_GET_FUNCTION(entry) : entry;
}

// Each property of the class's own that stands for a setting of its constructor (by its name,
// or that name with a leading underscore), and says nothing yet, says what the setting means.
void document_settings(py::handle cls, py::handle constructor) {
  auto meanings = setting_meanings(cls);
  if (meanings.empty()) meanings = setting_meanings(constructor);
  for (const auto& [name, meaning] : meanings) {
    for (const std::string& attribute : {name, "_" + name}) {
      PyObject* entry = nullptr;
      if (!own_entry(cls, attribute.c_str(), &entry) || !PyObject_TypeCheck(entry, &PyProperty_Type)) continue;
      py::handle property(entry);
      py::object doc = py::getattr(property, "__doc__", py::none());
      if (doc.is_none() || py::len(doc) == 0) property.attr("__doc__") = meaning;
    }
  }
}

// The names of the parameters a class's constructor takes, as its signature gives them.
std::vector<std::string> constructor_parameters(py::handle cls) {
  std::vector<std::string> names;
  py::module_ inspect = py::module_::import("inspect");
  py::object signature;
  try {
    signature = inspect.attr("signature")(cls);
  } catch (py::error_already_set&) {
    return names;  // a constructor without a signature shows none
  }
  py::object parameter = inspect.attr("Parameter");
  for (py::handle given : signature.attr("parameters").attr("values")()) {
    py::object kind = given.attr("kind");
    if (kind.is(parameter.attr("VAR_POSITIONAL")) || kind.is(parameter.attr("VAR_KEYWORD"))) continue;
    names.push_back(py::str(given.attr("name")).cast<std::string>());
  }
  return names;
}

// A class of ours that is constructed with settings shows them in its repr, unless it has a
// repr of its own or of a base's other than the settings repr of a base (whose settings are
// not the class's).
void present_settings(py::handle cls) {
  const py::handle constructor = own_constructor(cls);
  if (!constructor) return;
  document_settings(cls, constructor);
  const py::handle object_repr = PyDict_GetItemString(PyBaseObject_Type.tp_dict, "__repr__");
  if (py::getattr(cls, "__repr__", py::none()).is(object_repr) || shows_settings_repr(cls))
    give_settings_repr(cls, constructor_parameters(cls));
}

// The classes and modules the pass has seen.
struct Pass {
  std::unordered_set<PyObject*> seen;
};

void present_class(py::handle cls, Pass& pass) {
  if (!pass.seen.insert(cls.ptr()).second || !ours(cls)) return;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // The host's messages print a type by the name it was made with, cut at 50 characters;
  // setting `__name__` makes that its own name, as for a class written in Python.
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strchr(type->tp_name, '.'))
    cls.attr("__name__") = cls.attr("__name__");
  for (auto [key, value] : py::dict(cls.attr("__dict__")))
    if (PyType_Check(value.ptr())) present_class(value, pass);
  present_static_methods(cls);
  present_ancestry(cls);
  if ((own_entry(cls, "__init__") || own_entry(cls, "__new__")) && !own_entry(cls, "__signature__"))
    py::setattr(cls, "__signature__", signature_descriptor());
  present_settings(cls);
}

void present_module(py::module_ module, const std::string& root_name, Pass& pass) {
  if (!pass.seen.insert(module.ptr()).second) return;
  for (auto [key, value] : py::dict(module.attr("__dict__").attr("copy")())) {
    if (PyModule_Check(value.ptr())) {
      const std::string name = py::str(value.attr("__name__")).cast<std::string>();
      if (name.rfind(root_name + ".", 0) == 0) present_module(py::reinterpret_borrow<py::module_>(value), root_name, pass);
    } else if (PyType_Check(value.ptr())) {
      present_class(value, pass);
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
    } else if (typed && !untyped_in_writing(parameter)) {
      out += parameter.name + ": " + parameter.annotation;
      if (parameter.has_default) out += " = " + parameter.default_text;
    } else if (typed) {
      out += parameter.name;
      if (parameter.has_default) out += "=" + parameter.default_text;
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

void present_public_surface(py::module_ root) {
  Pass pass;
  const std::string root_name = py::str(root.attr("__name__")).cast<std::string>();
  present_module(root, root_name, pass);
  // Every registered bound class, also one the walk above did not reach: one that a module held
  // when it was registered and no longer names, or one of another of the package's modules.
  for (const py::handle& cls : bound_classes()) present_class(cls, pass);
}

}  // namespace sorvane::bindings
