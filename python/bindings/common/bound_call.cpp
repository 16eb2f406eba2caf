/*
 * Matches the arguments of a Python call to a declared parameter list, turns failed calls into
 * worded Python errors, and builds the docstrings and function objects through which declarations
 * reach Python. A declaration starts in declaration_of, and complete_declaration then derives its
 * wording, documentation and positional counts. bind relies on those counts and the refusals on
 * that wording, so completion has to come before the first call. When a call does not bind or
 * convert, refuse raises the reason; when the callable itself throws, reraise_failure decides
 * whether to reword the error. The meanings of constructor settings are kept in one process-wide
 * table keyed by Python object.
 */
#include "common/bound_call.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/public_surface.hpp"

namespace sorvane::bindings {

namespace {

// PositionalOrKeyword satisfies both this test and named(), so such a parameter can be reached
// from either side, and bind has to catch one that is given twice.
bool positional(Kind kind) { return kind == Kind::Positional || kind == Kind::PositionalOrKeyword; }

bool named(Kind kind) { return kind == Kind::PositionalOrKeyword || kind == Kind::KeywordOnly; }

std::string repr_of(const py::object& value) { return py::repr(value).cast<std::string>(); }

}  // namespace

// The slots hold borrowed references into args, kwargs or the declaration's defaults, so they are
// usable only while those live. For (a, b=1, *, c) called as f(5, c=2), the positional pass sets a
// to 5, the keyword pass sets c to 2, and the last pass fills b with 1.
bool Declaration::bind(const py::tuple& args, const py::dict& kwargs, PyObject** slots, py::object& extra_args,
                       py::object& extra_kwargs) const {
  const size_t count = parameters.size();
  const size_t given = static_cast<size_t>(PyTuple_GET_SIZE(args.ptr()));
  if (given > positional_slots && !extra_positional) return false;
  // The min keeps the slice start inside the tuple: with 2 positional slots and 5 arguments the
  // rest is items 2 to 4, with 1 argument it is empty. The slice is a new reference, hence the
  // steal.
  if (extra_positional)
    extra_args = py::reinterpret_steal<py::object>(
        PyTuple_GetSlice(args.ptr(), static_cast<Py_ssize_t>(std::min(given, positional_slots)),
                         static_cast<Py_ssize_t>(given)));
  if (extra_keywords) extra_kwargs = py::dict();
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    slots[i] = nullptr;
    if (positional(parameters[i].kind) && next < given) slots[i] = PyTuple_GET_ITEM(args.ptr(), next++);
  }
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(kwargs.ptr(), &position, &key, &value)) {
    size_t found = count;
    // A positional-only parameter is not matched by name, so a keyword spelled like it goes to
    // extra_kwargs, or fails the bind when there is none.
    for (size_t i = 0; i < count && found == count; ++i)
      if (named(parameters[i].kind) && PyUnicode_CompareWithASCIIString(key, parameters[i].name.c_str()) == 0)
        found = i;
    if (found == count) {
      if (!extra_keywords) return false;
      if (PyDict_SetItem(extra_kwargs.ptr(), key, value) != 0) throw py::error_already_set();
    } else if (slots[found]) {
      // A dict cannot repeat a key, so a filled slot here means the parameter was also passed by
      // position, as in f(1, a=2).
      return false;
    } else {
      slots[found] = value;
    }
  }
  // The slots of the variadic parameters stay null, since convert reads extra_args and
  // extra_kwargs for them. A required parameter still empty ends the bind, and self has no
  // default, so slots[0] is set by the time its class is checked.
  for (size_t i = 0; i < count; ++i) {
    if (slots[i] || parameters[i].kind == Kind::VarPositional || parameters[i].kind == Kind::VarKeyword) continue;
    if (!parameters[i].default_value) return false;
    slots[i] = parameters[i].default_value.ptr();
  }
  // A method called through its class with an object of another class is refused as such.
  if (owner && !PyObject_TypeCheck(slots[0], reinterpret_cast<PyTypeObject*>(owner.ptr()))) return false;
  return true;
}

void Declaration::refuse(const py::tuple& args, const py::dict& kwargs) const {
  // The object a method is called on, checked against the class itself.
  if (owner && !args.empty() && !PyObject_TypeCheck(args[0].ptr(), reinterpret_cast<PyTypeObject*>(owner.ptr())))
    raise_refusal(refusal_of_object(name, owner, args[0]));
  else
    raise_refusal(refusal_of_arguments(name, worded, args, kwargs));
  // raise_refusal only sets the pending Python error; this exception picks it up, so the order
  // matters.
  throw py::error_already_set();
}

// Must run inside a catch handler, because the bare throw needs a current exception. Types not
// caught below leave unchanged.
void Declaration::reraise_failure(const py::tuple& args, const py::dict& kwargs) const {
  try {
    throw;
  } catch (const py::cast_error&) {
    raise_refusal(refusal_of_conversion(name, worded, args, kwargs));
  } catch (const std::bad_alloc&) {
    raise_refusal(refusal_for_lack_of_memory(name, worded, args));
  } catch (py::error_already_set& error) {
    // A MemoryError with a message of its own goes on as it is.
    if (!unworded_lack_of_memory(error)) throw;
    raise_refusal(refusal_for_lack_of_memory(name, worded, args));
  }
  throw py::error_already_set();
}

std::string documentation_of(py::handle function) {
  py::object doc = py::getattr(function, "__doc__", py::none());
  return PyUnicode_Check(doc.ptr()) ? doc.cast<std::string>() : std::string();
}

// A first line "f(self, a: int) -> None" becomes "__init__(self, a: int) -> None": everything from
// the first parenthesis is kept.
InitShown init_shown_as(py::handle original) {
  const std::string doc = documentation_of(original);
  const size_t line_end = doc.find('\n');
  const std::string line = doc.substr(0, line_end);
  const size_t open = line.find('(');
  InitShown shown;
  shown.line = open == std::string::npos ? "__init__(self, *args, **kwargs)" : "__init__" + line.substr(open);
  shown.rest = line_end == std::string::npos ? std::string() : doc.substr(line_end);
  shown.rest.erase(0, shown.rest.find_first_not_of('\n'));
  // For text of newlines alone, the erase above has already emptied it, and npos + 1 wraps to 0,
  // which is harmless on an empty string.
  shown.rest.erase(shown.rest.find_last_not_of('\n') + 1);
  return shown;
}

void complete_declaration(Declaration& declaration, const std::vector<std::string>& annotations,
                          const std::string& returned, const char* doc, Shown shown) {
  // A constructor's callable does not take self, so its annotations sit one place behind the
  // parameters; index 0 takes the owner branch, which keeps i - own from going below zero.
  const size_t own = declaration.constructor ? 1 : 0;
  if (annotations.size() + own != declaration.parameters.size())
    throw std::logic_error("declaration of " + declaration.name + ": " +
                           std::to_string(declaration.parameters.size() - own) + " parameters declared, " +
                           std::to_string(annotations.size()) + " taken by the callable");
  declaration.worded.clear();
  for (size_t i = 0; i < declaration.parameters.size(); ++i) {
    const DeclaredParameter& declared = declaration.parameters[i];
    Parameter worded;
    worded.name = declared.name;
    worded.kind = declared.kind;
    if (i == 0 && declaration.owner) {  // a method's or constructor's object, of its class
      worded.annotation = py::str(declaration.owner.attr("__module__")).cast<std::string>() + "." +
                          py::str(declaration.owner.attr("__qualname__")).cast<std::string>();
      note_class_name(worded.annotation, declaration.owner);
    } else if (declared.kind != Kind::VarPositional && declared.kind != Kind::VarKeyword) {
      worded.annotation = annotations[i - own];
    }
    worded.has_default = static_cast<bool>(declared.default_value);
    if (worded.has_default) worded.default_text = repr_of(declared.default_value);
    // Self counts too, as args carries the object first: a method with (a, b, *, c) has 3 slots.
    // The count is added to and not reset, so a declaration is completed once.
    if (positional(declared.kind)) ++declaration.positional_slots;
    declaration.extra_positional |= declared.kind == Kind::VarPositional;
    declaration.extra_keywords |= declared.kind == Kind::VarKeyword;
    declaration.worded.push_back(std::move(worded));
  }
  // The head the host reads for inspect.signature, then the typed line help() shows.
  const std::string& name = declaration.name;
  // CPython splits the signature from the docstring at the "--" line and expects the function's
  // name at the start. A shown signature already contains the name, so it is written whole as the
  // typed line.
  if (shown.signature)
    declaration.doc = name + signature_head(shown.signature) + "\n--\n\n" + shown.signature + "\n";
  else
    declaration.doc = name + written_parameters(declaration.worded, false) + "\n--\n\n" + name +
                      written_parameters(declaration.worded, true) + " -> " + returned + "\n";
  if (doc && *doc) declaration.doc += std::string("\n") + doc + "\n";
  // Reads the defaults from worded, so it has to follow the loop that fills it.
  declaration.doc += settings_text(declaration);
}

std::string settings_text(const Declaration& declaration) {
  std::string text;
  for (size_t i = 0; i < declaration.parameters.size(); ++i) {
    const DeclaredParameter& setting = declaration.parameters[i];
    if (setting.meaning.empty()) continue;
    const Parameter& worded = declaration.worded[i];
    text += "    " + setting.name + (worded.has_default ? " = " + worded.default_text : std::string(" (required)")) +
            "\n        " + setting.meaning + "\n";
  }
  return text.empty() ? text : "\nSettings:\n" + text;
}

namespace {

// The meanings of the settings of each constructor declared with them, by its class or function
// (held for the process, as a class and what it holds are).
std::unordered_map<PyObject*, std::vector<std::pair<std::string, std::string>>>& meanings_by_constructor() {
  static std::unordered_map<PyObject*, std::vector<std::pair<std::string, std::string>>> meanings;
  return meanings;
}

}  // namespace

void note_setting_meanings(py::handle key, const Declaration& declaration) {
  std::vector<std::pair<std::string, std::string>> meanings;
  for (const DeclaredParameter& setting : declaration.parameters)
    if (!setting.meaning.empty()) meanings.emplace_back(setting.name, setting.meaning);
  if (meanings.empty()) return;
  // The added reference keeps the key alive, so its address cannot pass to another object and
  // bring up the wrong meanings. Noting the same key again replaces its entry.
  meanings_by_constructor()[key.inc_ref().ptr()] = std::move(meanings);
}

std::vector<std::pair<std::string, std::string>> setting_meanings(py::handle key) {
  const auto found = meanings_by_constructor().find(key.ptr());
  return found == meanings_by_constructor().end() ? std::vector<std::pair<std::string, std::string>>{} : found->second;
}

namespace declared {

py::object owned_function(py::handle owner, Callee callee, const std::string& name, const std::string& doc) {
  py::object function = freestanding_function(std::move(callee), name, doc);
  // As the binding library does: a module's __module__ before its __name__, so that a native
  // submodule names the package module a caller imports.
  function.attr("__module__") = PyModule_Check(owner.ptr()) ? py::getattr(owner, "__module__", owner.attr("__name__"))
                                                            : owner.attr("__module__");
  return function;
}

void set_method(py::handle cls, const std::string& name, Callee callee, const std::string& doc) {
  py::object function = owned_function(cls, std::move(callee), name, doc);
  // A built-in function does not bind to an instance when looked up on its class; this wrapper
  // does, so obj.method(x) passes obj first.
  PyObject* method = PyInstanceMethod_New(function.ptr());
  if (!method) throw py::error_already_set();
  py::setattr(cls, name.c_str(), py::reinterpret_steal<py::object>(method));
}

Declaration declaration_of(const char* name, py::handle owner, std::vector<DeclaredParameter> parameters) {
  Declaration declaration;
  declaration.name = name;
  declaration.owner = owner;
  // Without an owner, as for a static method, no self is added and bind skips its class check.
  if (owner) declaration.parameters.push_back({"self", Kind::PositionalOrKeyword, py::object(), {}});
  for (auto& parameter : parameters) declaration.parameters.push_back(std::move(parameter));
  return declaration;
}

}  // namespace declared

}  // namespace sorvane::bindings
