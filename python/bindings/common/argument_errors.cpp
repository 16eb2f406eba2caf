#include "common/argument_errors.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "common/setting_kinds.hpp"
#include "common/signature_text.hpp"

namespace sorvane::bindings {

namespace {

// --- What a parameter accepts ----------------------------------------------------------------

struct Annotation {
  std::string head;                // "int", "List", "Optional", "sorvane.model.element.Element"
  std::vector<std::string> items;  // the bracketed arguments
};

Annotation parse_annotation(std::string_view text) {
  Annotation out;
  const size_t open = text.find('[');
  if (open == std::string_view::npos || text.back() != ']') {
    out.head = trimmed(text);
    return out;
  }
  out.head = trimmed(text.substr(0, open));
  out.items = split_top_level(text.substr(open + 1, text.size() - open - 2), ',');
  return out;
}

std::string last_component(const std::string& dotted) {
  const size_t dot = dotted.rfind('.');
  return dot == std::string::npos ? dotted : dotted.substr(dot + 1);
}

std::string with_article(const std::string& noun) {
  if (noun.empty()) return noun;
  return (std::strchr("AEIOUaeiou", noun[0]) ? "an " : "a ") + noun;
}

std::string describe(std::string_view annotation, bool plural = false);

std::string describe_alternatives(const std::vector<std::string>& items, bool plural) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += describe(items[i], plural);
  }
  return out;
}

// What the annotation accepts, in words: "an integer", "a list of strings", "a string or None".
std::string describe(std::string_view annotation, bool plural) {
  const Annotation a = parse_annotation(annotation);
  const auto noun = [plural](const char* one, const char* many) { return std::string(plural ? many : one); };
  if (a.head == "int") return noun("an integer", "integers");
  if (a.head == "float") return noun("a number", "numbers");
  if (a.head == "bool") return noun("a flag (any value bool() takes)", "flags (values bool() takes)");
  if (a.head == "str") return noun("a string", "strings");
  if (a.head == "bytes") return noun("bytes", "bytes");
  if (a.head == "object" || a.head == "handle" || a.head.empty()) return noun("any value", "any values");
  if (a.head == "os.PathLike") return noun("a path (str or os.PathLike)", "paths");
  if (a.head == "buffer" || a.head == "numpy.ndarray") return noun("an array", "arrays");
  if (a.head == "Optional" && a.items.size() == 1) return describe(a.items[0], plural) + " or None";
  if (a.head == "Union") return describe_alternatives(a.items, plural);
  if (a.head == "Callable") return noun("a callable", "callables");
  if ((a.head == "List" || a.head == "Sequence" || a.head == "Set") && a.items.size() == 1) {
    const char* container = a.head == "Set" ? "set" : "list";
    return (plural ? std::string(container) + "s of " : with_article(container) + " of ") + describe(a.items[0], true);
  }
  if (a.head == "Dict" && a.items.size() == 2)
    return (plural ? "dicts" : "a dict") + std::string(" of ") + describe(a.items[0], true) + " to " +
           describe(a.items[1], true);
  if (a.head == "Tuple") return noun("a tuple", "tuples");
  if (a.head == "Mapping") return noun("a mapping", "mappings");
  if (a.head == "dict") return noun("a dict", "dicts");
  if (a.head == "list") return noun("a list", "lists");
  if (a.head == "tuple") return noun("a tuple", "tuples");
  if (a.head == "args" || a.head == "kwargs") return noun("any value", "any values");
  const std::string name = last_component(a.head);
  return plural ? name + " instances" : with_article(name);
}

// Classes named in declarations, by the annotation that names them: a class is known by its
// declaration even while the package module that shows it is not imported yet. Held for the
// process, as the classes are.
std::unordered_map<std::string, PyObject*>& named_classes() {
  static auto* classes = new std::unordered_map<std::string, PyObject*>;
  return *classes;
}

// The class an annotation names, when it is one the process has loaded.
py::object class_named(const std::string& dotted) {
  const auto known = named_classes().find(dotted);
  if (known != named_classes().end()) return py::reinterpret_borrow<py::object>(known->second);
  py::dict modules = py::module_::import("sys").attr("modules");
  for (size_t dot = dotted.rfind('.'); dot != std::string::npos && dot > 0; dot = dotted.rfind('.', dot - 1)) {
    const std::string module = dotted.substr(0, dot);
    if (!modules.contains(module.c_str())) continue;
    py::object current = modules[module.c_str()];
    for (const std::string& part : split_top_level(std::string_view(dotted).substr(dot + 1), '.')) {
      if (!py::hasattr(current, part.c_str())) return py::none();
      current = current.attr(part.c_str());
    }
    return PyType_Check(current.ptr()) ? current : py::object(py::none());
  }
  return py::none();
}

bool is_text_or_bytes(py::handle value) {
  return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr());
}

bool is_integer(py::handle value) { return PyIndex_Check(value.ptr()) != 0 && !PyFloat_Check(value.ptr()); }

// Whether `value` is of a kind the annotation takes. Unknown annotations take anything: the
// check only has to find the argument that caused a refusal, never refuse one itself.
bool accepts(std::string_view annotation, py::handle value) {
  const Annotation a = parse_annotation(annotation);
  PyObject* v = value.ptr();
  if (a.head == "int") return is_integer(value);
  if (a.head == "float")
    return is_number_setting(value) && (PyFloat_Check(v) || is_integer(value) || py::hasattr(value, "__float__"));
  if (a.head == "bool") return flag_of(value).has_value();
  if (a.head == "Mapping") return MappingArgument::takes(v);
  if (a.head == "str") return is_text_or_bytes(value);
  if (a.head == "bytes") return PyBytes_Check(v) != 0;
  if (a.head == "os.PathLike") return is_text_or_bytes(value) || py::hasattr(value, "__fspath__");
  if (a.head == "buffer" || a.head == "numpy.ndarray") return PyObject_CheckBuffer(v) != 0;
  if (a.head == "Optional" && a.items.size() == 1) return v == Py_None || accepts(a.items[0], value);
  if (a.head == "Union") {
    for (const auto& item : a.items)
      if (accepts(item, value)) return true;
    return false;
  }
  if (a.head == "Callable") return PyCallable_Check(v) != 0;
  if ((a.head == "List" || a.head == "Sequence") && a.items.size() == 1) {
    if (!PySequence_Check(v) || is_text_or_bytes(value) || PyDict_Check(v)) return false;
    py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    for (py::handle item : items)
      if (!accepts(a.items[0], item)) return false;
    return true;
  }
  if (a.head == "Set" && a.items.size() == 1) {
    if (!PyAnySet_Check(v)) return false;
    for (py::handle item : value)
      if (!accepts(a.items[0], item)) return false;
    return true;
  }
  if (a.head == "Dict" && a.items.size() == 2) {
    if (!PyDict_Check(v)) return false;
    for (auto [key, item] : py::reinterpret_borrow<py::dict>(value))
      if (!accepts(a.items[0], key) || !accepts(a.items[1], item)) return false;
    return true;
  }
  if (a.head == "Tuple") return PyTuple_Check(v) || (PySequence_Check(v) && !is_text_or_bytes(value));
  if (a.head == "dict") return PyDict_Check(v) != 0;
  if (a.head == "list") return PyList_Check(v) != 0;
  if (a.head == "tuple") return PyTuple_Check(v) != 0;
  if (a.head.find('.') != std::string::npos) {
    py::object cls = class_named(a.head);
    if (!cls.is_none()) return PyObject_IsInstance(v, cls.ptr()) == 1;
  }
  return true;
}

// Whether the refusal of an integer that has the right kind can only be its size: the
// annotation takes integers (possibly among other things) and the value is one.
bool refused_for_range(std::string_view annotation, py::handle value) {
  if (!is_integer(value) || PyBool_Check(value.ptr())) return false;
  const Annotation a = parse_annotation(annotation);
  if (a.head == "int") return true;
  if (a.head == "float") {  // only an integer too large for a double
    PyLong_AsDouble(value.ptr());
    if (!PyErr_Occurred()) return false;
    PyErr_Clear();
    return true;
  }
  if (a.head == "Optional" && a.items.size() == 1) return refused_for_range(a.items[0], value);
  return false;
}

std::string short_repr(py::handle value) {
  if (is_integer(value) && !PyBool_Check(value.ptr())) {
    const std::string digits = py::str(py::reinterpret_borrow<py::object>(value)).cast<std::string>();
    if (digits.size() <= 24) return digits;
    return "an integer of " + std::to_string(digits.size() - (digits[0] == '-' ? 1 : 0)) + " digits";
  }
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// Where a str holds a lone surrogate, which no UTF-8 text can: the words for it ("name holds a
// lone surrogate (U+DC80) at position 3"), or empty. A list, tuple or set is searched through its
// str items ("name[2] holds ...").
std::string lone_surrogate_words(const std::string& name, py::handle value) {
  const auto find_in = [](PyObject* text) -> std::string {
    if (PyUnicode_READY(text) < 0) {
      PyErr_Clear();
      return {};
    }
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) return {};
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
      const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
      if (c < 0xd800 || c > 0xdfff) continue;
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c));
      return std::string(" holds a lone surrogate (") + shown + ") at position " + std::to_string(i);
    }
    return {};
  };
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v)) {
    const std::string found = find_in(v);
    return found.empty() ? found : name + found;
  }
  if (PyList_Check(v) || PyTuple_Check(v) || PyAnySet_Check(v)) {
    Py_ssize_t index = 0;
    for (py::handle item : value) {
      if (PyUnicode_Check(item.ptr())) {
        const std::string found = find_in(item.ptr());
        if (!found.empty())
          return name + (PyAnySet_Check(v) ? std::string(": an item") : "[" + std::to_string(index) + "]") + found;
      }
      ++index;
    }
  }
  return {};
}

constexpr const char* kNotText = ", which cannot be taken as UTF-8 text";

// --- Matching a call to a signature ----------------------------------------------------------

struct Refusal {
  PyObject* kind = nullptr;  // nullptr: the arguments fit this signature
  std::string message;
};

struct CallShape {
  std::string callee;  // "FileSizeValidator()", "PyMuPDFLoader.load()", "audio_to_bytes()"
  bool has_self = false;
  std::string self_annotation;  // the class the form takes first, when it names one
  bool setter = false;  // an attribute's setter: its one parameter is the value assigned
};

std::string parameter_phrase(const CallShape& shape, const std::string& name) {
  return shape.setter ? shape.callee + ": the value assigned" : shape.callee + ": " + name;
}

Refusal refusal(PyObject* kind, std::string message) { return Refusal{kind, std::move(message)}; }

// How a refusal names a method of `owner`'s: "X()" for what makes or restores an X, "X.f()"
// otherwise.
std::string method_callee(const std::string& owner, const std::string& name) {
  return name == "__init__" || name == "__setstate__" ? owner + "()" : owner + "." + name + "()";
}

// The refusal of a method called through its class on an object that is no `wanted`.
std::string self_refusal(const std::string& callee, const std::string& wanted, py::handle given) {
  return callee + ": self must be " + wanted + ", not " +
         py::type::handle_of(given).attr("__name__").cast<std::string>();
}

// The parameters the binding layer takes unchecked (any object), which a call's own conversion
// refused: the ones a caller gave that the signature does not type.
std::vector<std::string> untyped_arguments(const std::vector<Parameter>& all, const CallShape& shape, py::tuple args,
                                           py::dict kwargs) {
  std::vector<Parameter> parameters(all.begin() + (shape.has_self && !all.empty() ? 1 : 0), all.end());
  // A list of objects or a mapping is taken as it is: the call's own work converts what it holds.
  const auto untyped = [](const Parameter& p) {
    return p.annotation.empty() || p.annotation == "object" || p.annotation == "handle" ||
           p.annotation.find("[object]") != std::string::npos || p.annotation.find("Mapping") != std::string::npos ||
           p.kind == Kind::VarPositional || p.kind == Kind::VarKeyword;
  };
  std::vector<std::string> out;
  const size_t first_arg = shape.has_self ? 1 : 0;
  size_t slot = first_arg;
  for (const auto& p : parameters) {
    if (p.kind != Kind::Positional && p.kind != Kind::PositionalOrKeyword) continue;
    if (slot >= args.size()) break;
    if (untyped(p)) out.push_back(p.name);
    ++slot;
  }
  for (auto [key, value] : kwargs) {
    const std::string name = py::str(key).cast<std::string>();
    bool typed = false;
    for (const auto& p : parameters)
      if (p.name == name && !untyped(p)) typed = true;
    if (!typed) out.push_back(name);
  }
  return out;
}

Refusal match(const std::vector<Parameter>& all, const CallShape& shape, py::tuple args, py::dict kwargs) {
  std::vector<Parameter> parameters(all.begin() + (shape.has_self && !all.empty() ? 1 : 0), all.end());
  const size_t first_arg = shape.has_self ? 1 : 0;
  const size_t given = args.size() > first_arg ? args.size() - first_arg : 0;
  std::vector<py::object> bound(parameters.size());
  size_t positional_slots = 0;
  bool var_positional = false, var_keyword = false;
  for (const auto& p : parameters) {
    if (p.kind == Kind::Positional || p.kind == Kind::PositionalOrKeyword) ++positional_slots;
    var_positional |= p.kind == Kind::VarPositional;
    var_keyword |= p.kind == Kind::VarKeyword;
  }
  // A call through the class whose first argument is no instance of it.
  if (shape.has_self && !shape.self_annotation.empty() && !accepts(shape.self_annotation, args[0]))
    return refusal(PyExc_TypeError, self_refusal(shape.callee, describe(shape.self_annotation), args[0]));
  if (given > positional_slots && !var_positional)
    return refusal(PyExc_TypeError,
                   shape.callee + " takes " + (positional_slots ? "at most " : "") +
                       std::to_string(positional_slots) + " positional argument" +
                       (positional_slots == 1 ? "" : "s") + " (" + std::to_string(given) + " given)");
  for (size_t i = 0, slot = 0; i < parameters.size() && slot < given; ++i)
    if (parameters[i].kind == Kind::Positional || parameters[i].kind == Kind::PositionalOrKeyword)
      bound[i] = args[first_arg + slot++];
  for (auto [key, value] : kwargs) {
    const std::string name = py::str(key).cast<std::string>();
    size_t found = parameters.size();
    for (size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].name == name &&
          (parameters[i].kind == Kind::PositionalOrKeyword || parameters[i].kind == Kind::KeywordOnly))
        found = i;
    if (found == parameters.size()) {
      if (var_keyword) continue;
      return refusal(PyExc_TypeError, shape.callee + " got an unexpected keyword argument '" + name + "'");
    }
    if (bound[found])
      return refusal(PyExc_TypeError, shape.callee + " got multiple values for argument '" + name + "'");
    bound[found] = py::reinterpret_borrow<py::object>(value);
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (!bound[i] && !p.has_default && p.kind != Kind::VarPositional && p.kind != Kind::VarKeyword)
      return refusal(PyExc_TypeError, shape.callee + " missing required argument '" + p.name + "'");
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (!bound[i] || p.annotation.empty()) continue;
    if (refused_for_range(p.annotation, bound[i]))
      continue;  // only blamed once no argument of a wrong kind is found
    if (!accepts(p.annotation, bound[i]))
      return refusal(PyExc_TypeError,
                     parameter_phrase(shape, p.name) + " must be " + describe(p.annotation) + ", not " +
                         py::type::handle_of(bound[i]).attr("__name__").cast<std::string>());
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (bound[i] && !p.annotation.empty() && refused_for_range(p.annotation, bound[i]))
      return refusal(PyExc_ValueError,
                     parameter_phrase(shape, p.name) + " is out of the range it accepts (got " +
                         short_repr(bound[i]) + ")");
  }
  // Every argument is of a kind its parameter takes: a text that cannot be encoded is the cause.
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (!bound[i] || p.annotation.empty() || p.annotation == "object" || p.annotation == "handle") continue;
    const std::string words = lone_surrogate_words(parameter_phrase(shape, p.name), bound[i]);
    if (!words.empty()) return refusal(PyExc_ValueError, words + kNotText);
  }
  return {};
}

// How the parameters read in an error: "FileSizeValidator(max_file_size: int = 10485760, ...)".
std::string written_signature(const std::string& callee, const std::vector<Parameter>& parameters, bool has_self) {
  std::string out = callee.substr(0, callee.size() - 1);
  bool first = true;
  for (size_t i = has_self ? 1 : 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (!first) out += ", ";
    first = false;
    out += p.kind == Kind::VarPositional ? "*" : p.kind == Kind::VarKeyword ? "**" : "";
    out += p.name;
    if (!p.annotation.empty()) out += ": " + (p.annotation == "handle" ? std::string("object") : p.annotation);
    if (p.has_default) out += " = ...";
  }
  return out + ")";
}

// The name of the first parameter is "self" in the documented forms of a bound method.
CallShape shape_for(const std::string& name, const std::vector<Parameter>& first, py::tuple args) {
  CallShape shape;
  shape.has_self = !first.empty() && first.front().name == "self" && args.size() > 0;
  if (!shape.has_self) {
    shape.callee = (name.empty() ? "function" : name) + "()";
  } else {
    // The object's class (a subclass's own name included), unless the call went through the
    // class with an object of another type first: then the class the method belongs to.
    const std::string self_type = first.empty() ? std::string() : first.front().annotation;
    shape.self_annotation = self_type;
    const std::string owner = !self_type.empty() && !accepts(self_type, args[0])
                                  ? last_component(self_type)
                                  : py::type::handle_of(args[0]).attr("__name__").cast<std::string>();
    // Property accessors carry no name of their own.
    shape.setter = name.empty() && args.size() == 2;
    shape.callee = shape.setter ? owner : method_callee(owner, name);
  }
  return shape;
}

// A value the call itself failed to convert: among the arguments the signature leaves untyped.
Refusal diagnose_conversion(const CallShape& shape, const std::vector<Parameter>& all, py::tuple args,
                            py::dict kwargs) {
  const std::vector<std::string> suspects = untyped_arguments(all, shape, args, kwargs);
  // A suspect holding a text that cannot be encoded is the cause.
  for (const std::string& name : suspects) {
    py::object value;
    if (kwargs.contains(name.c_str())) {
      value = kwargs[name.c_str()];
    } else {
      size_t slot = shape.has_self ? 1 : 0;
      for (size_t i = shape.has_self && !all.empty() ? 1 : 0; i < all.size() && slot < args.size(); ++i, ++slot)
        if (all[i].name == name) value = args[slot];
    }
    if (!value) continue;
    const std::string words = lone_surrogate_words(parameter_phrase(shape, name), value);
    if (!words.empty()) return refusal(PyExc_ValueError, words + kNotText);
  }
  if (suspects.size() == 1)
    return refusal(PyExc_TypeError, parameter_phrase(shape, suspects[0]) + " is of a type it cannot take");
  std::string names;
  for (size_t i = 0; i < suspects.size(); ++i) names += (i ? ", " : "") + suspects[i];
  if (!suspects.empty())
    return refusal(PyExc_TypeError, shape.callee + ": one of " + names + " is of a type it cannot take");
  return refusal(PyExc_TypeError,
                 shape.callee + ": an argument is of a type it cannot take; it takes " +
                     written_signature(shape.callee, all, shape.has_self));
}

// --- Memory --------------------------------------------------------------------------------

constexpr const char* kNoMemory = "not enough memory for the sizes the arguments ask for";

std::string text_of(PyObject* value) {
  if (!value) return {};
  PyObject* text = PyObject_Str(value);
  if (!text) {
    PyErr_Clear();
    return {};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string();
  if (!data) PyErr_Clear();
  Py_DECREF(text);
  return out;
}

}  // namespace

void refuse_without_method(const py::object& value, const char* name, const char* method) {
  if (py::hasattr(value, method) && PyCallable_Check(py::getattr(value, method).ptr())) return;
  throw TypeError(std::string(name) + " must be an object with a " + method + " method, not " +
                  std::string(py::str(py::type::of(value).attr("__name__"))));
}

// --- Functions whose parameters are declared in native code ---------------------------------

void note_class_name(const std::string& dotted, py::handle cls) {
  auto [entry, added] = named_classes().emplace(dotted, cls.ptr());
  if (added) cls.inc_ref();
}

ArgumentRefusal refusal_of_object(const std::string& name, py::handle owner, py::handle given) {
  const std::string owner_name = py::str(owner.attr("__name__")).cast<std::string>();
  const std::string callee = name.empty() ? owner_name : method_callee(owner_name, name);
  return {PyExc_TypeError, self_refusal(callee, with_article(owner_name), given)};
}

ArgumentRefusal refusal_of_arguments(const std::string& name, const std::vector<Parameter>& parameters, py::tuple args,
                                     py::dict kwargs) {
  const CallShape shape = shape_for(name, parameters, args);
  const Refusal found = match(parameters, shape, args, kwargs);
  if (found.kind) return {found.kind, found.message};
  // A value the parameter's type admits that its conversion refused all the same.
  return {PyExc_TypeError, shape.callee + ": an argument is of a type it cannot take; it takes " +
                               written_signature(shape.callee, parameters, shape.has_self)};
}

ArgumentRefusal refusal_of_conversion(const std::string& name, const std::vector<Parameter>& parameters,
                                      py::tuple args, py::dict kwargs) {
  const Refusal found = diagnose_conversion(shape_for(name, parameters, args), parameters, args, kwargs);
  return {found.kind, found.message};
}

ArgumentRefusal refusal_for_lack_of_memory(const std::string& name, const std::vector<Parameter>& parameters,
                                           py::tuple args) {
  return {PyExc_MemoryError, shape_for(name, parameters, args).callee + ": " + kNoMemory};
}

bool unworded_lack_of_memory(const py::error_already_set& error) {
  if (!error.matches(PyExc_MemoryError)) return false;
  const std::string message = text_of(error.value().ptr());
  return message.empty() || message == kNoMemory;
}

void raise_refusal(const ArgumentRefusal& refused) {
  PyErr_SetString(refused.kind, refused.message.c_str());
}

}  // namespace sorvane::bindings
