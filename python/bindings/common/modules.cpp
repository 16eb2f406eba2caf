#include "common/modules.hpp"

#include "common/settings_pickling.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "common/argument_errors.hpp"
#include "common/bound_function.hpp"
#include "common/bound_call.hpp"

namespace sorvane::bindings {

namespace {

// Native submodules whose contents the package exports from another module than the one their
// path names.
constexpr std::pair<std::string_view, const char*> kExportedElsewhere[] = {
    {"platform.crawler_browser", "sorvane.platform.crawler"},
    {"platform.datastore.filters", "sorvane.platform.datastore"},
};

std::string public_module_of(std::string_view native_path) {
  for (const auto& [path, public_module] : kExportedElsewhere)
    if (path == native_path) return public_module;
  return "sorvane." + std::string(native_path);
}

}  // namespace

py::module_ native_module(py::module_& root, std::string_view path) {
  py::module_ current = root;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    const std::string part(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (py::hasattr(current, part.c_str())) {
      current = current.attr(part.c_str()).cast<py::module_>();
    } else {
      current = current.def_submodule(part.c_str());
      py::module_::import("sys").attr("modules")[current.attr("__name__")] = current;
      // pybind11 takes the module of what is bound in a scope from the scope's `__module__`
      // before its `__name__`: classes and functions bound here are the package's from the
      // start, and the signatures in their help name them by the path a caller imports.
      current.attr("__module__") = public_module_of(path.substr(0, dot));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

void set_public_module(py::handle object, const char* module_path) { object.attr("__module__") = module_path; }

namespace {

// The library's classes, kept for the process in pybind11's shared data so that every extension
// module of the package reads the same record: the classes bound from C++, in the order they
// were registered, and the classes made in Python by make_class (which take the binding
// library's metaclass when they derive from a bound class).
struct ClassRegistry {
  std::vector<PyObject*> bound;
  std::unordered_set<PyObject*> bound_set;
  std::unordered_set<PyObject*> made_in_python;
};

ClassRegistry& class_registry() {
  static ClassRegistry& registry = py::get_or_create_shared_data<ClassRegistry>("sorvane.class_registry.v1");
  return registry;
}

}  // namespace

py::object make_class(const char* name, py::tuple bases, py::dict namespace_, const char* module_path) {
  namespace_["__module__"] = module_path;
  namespace_["__qualname__"] = name;
  py::object made = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, namespace_);
  class_registry().made_in_python.insert(made.inc_ref().ptr());  // held for the process, as a class is anyway
  return made;
}

py::object method(py::object function) {
  PyObject* made = PyInstanceMethod_New(function.ptr());
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

namespace {

py::handle binding_metaclass();

// The bound classes among the bases of `cls` whose native parts an instance holds: each bound
// class of its MRO that is no base of another one found before it.
std::vector<py::handle> native_parts_of(py::handle cls) {
  std::vector<py::handle> parts;
  for (py::handle base : py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro)) {
    if (!is_bound_class(base)) continue;
    const auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
    const bool inherited = std::any_of(parts.begin(), parts.end(), [&](py::handle part) {
      return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(part.ptr()), const_cast<PyTypeObject*>(type));
    });
    if (!inherited) parts.push_back(base);
  }
  return parts;
}

// What PyType_Type's call does (new, then init), followed by the native construction of the
// native base when the class's __init__ did not run the base's. Such an instance has one native
// part, which the binding library's `void*` conversion gives: null until the base's __init__ has
// built it. A class with several native bases is made as the binding library makes it, which
// asks its __init__ to run each base's; the refusal when one did not run is put in our words.
py::object construct_with_several_native_bases(py::handle cls, const std::vector<py::handle>& parts, py::args args,
                                               py::kwargs kwargs) {
  try {
    return binding_metaclass().attr("__call__")(cls, *args, **kwargs);
  } catch (py::error_already_set& error) {
    constexpr std::string_view kSkipped = "must be called when overriding __init__";
    const std::string text = error.matches(PyExc_TypeError) ? py::str(error.value()).cast<std::string>() : "";
    if (text.size() < kSkipped.size() || text.compare(text.size() - kSkipped.size(), kSkipped.size(), kSkipped) != 0)
      throw;
    std::string bases;
    for (const py::handle& part : parts)
      bases += (bases.empty() ? "" : ", ") + part.attr("__name__").cast<std::string>();
    throw TypeError(cls.attr("__name__").cast<std::string>() + ".__init__ must call the __init__ of each of its " +
                    "library bases (" + bases + "): with more than one, none is called for it");
  }
}

py::object construct_with_native_bases(py::handle cls, py::args args, py::kwargs kwargs) {
  const std::vector<py::handle> parts = native_parts_of(cls);
  if (parts.size() != 1) return construct_with_several_native_bases(cls, parts, std::move(args), std::move(kwargs));
  PyObject* created = PyType_Type.tp_call(cls.ptr(), args.ptr(), kwargs.ptr());
  if (!created) throw py::error_already_set();
  py::object self = py::reinterpret_steal<py::object>(created);
  if (self.cast<void*>() == nullptr) parts.front().attr("__init__")(self);
  return self;
}

// The metaclass the binding library gives the classes it binds, and the base it gives them
// (which holds the native part of an object), read from a class bound for the purpose: the
// library names them nowhere public, and they are needed before the first class of ours exists.
// The class is local to this extension module and bound in a scope of its own.
struct MetaclassProbe {};

struct BindingLibraryTypes {
  py::handle metaclass;
  py::handle base;
};

const BindingLibraryTypes& binding_library_types() {
  static const BindingLibraryTypes types = [] {
    py::object scope = py::module_::import("types").attr("ModuleType")("sorvane._metaclass_probe");
    py::class_<MetaclassProbe> probe(scope, "MetaclassProbe", py::module_local());
    const auto* probe_type = reinterpret_cast<PyTypeObject*>(probe.ptr());
    // Held for the process.
    return BindingLibraryTypes{py::handle(reinterpret_cast<PyObject*>(Py_TYPE(probe.ptr()))).inc_ref(),
                               py::handle(reinterpret_cast<PyObject*>(probe_type->tp_base)).inc_ref()};
  }();
  return types;
}

py::handle binding_metaclass() { return binding_library_types().metaclass; }

}  // namespace

py::handle native_base_metaclass() {
  static py::handle metaclass = [] {
    py::dict namespace_;
    namespace_["__call__"] = method(py::cpp_function(&construct_with_native_bases, py::name("__call__")));
    return make_class("native_base_type", py::make_tuple(binding_metaclass()), namespace_, "sorvane._native").release();
  }();
  return metaclass;
}

void enforce_abstract_methods(py::handle cls, std::initializer_list<const char*> names) {
  std::vector<std::string> abstract(names.begin(), names.end());
  py::object base = py::reinterpret_borrow<py::object>(cls);
  // The native constructor words the refusal of its arguments itself.
  py::object native_init = base.attr("__init__");
  // help() shows the parameters of the constructor it stands for, under the name __init__,
  // and what they mean.
  const InitShown shown_as = init_shown_as(native_init);
  const std::string shown = shown_as.line;
  // The object is positional only, as the native constructor takes it.
  py::object checked_init = declared_function(
      "__init__", {parameter("self").positional_only(), extra_positional("args"), extra_keywords("kwargs")},
      [base, native_init, abstract](py::handle self, py::args args, py::kwargs kwargs) {
        py::handle type = py::type::handle_of(self);
        std::vector<std::string> missing;
        for (const auto& name : abstract) {
          // The first class of the MRO that defines the method decides; the base's own is
          // abstract, and so is a method that no class defines.
          bool defined = false;
          for (py::handle klass : type.attr("__mro__")) {
            if (py::dict(klass.attr("__dict__")).contains(name.c_str())) {
              defined = !klass.is(base);
              break;
            }
          }
          if (!defined) missing.push_back(name);
        }
        if (!missing.empty()) {
          std::string message = "Can't instantiate abstract class " +
                                type.attr("__name__").cast<std::string>() + " with abstract method" +
                                (missing.size() > 1 ? "s " : " ");
          for (size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
          throw py::type_error(message);
        }
        native_init(self, *args, **kwargs);
      },
      Shown{shown.c_str()}, shown_as.rest.c_str());
  py::setattr(cls, "__init__", method(checked_init));
}

namespace {

bool ours(py::handle cls) {
  py::object module = py::getattr(cls, "__module__", py::none());
  return PyUnicode_Check(module.ptr()) && module.cast<std::string>().rfind("sorvane", 0) == 0;
}

// A class the binding library made: of its metaclass (or one derived from it), and not made in
// Python by make_class.
bool bound_here(py::handle cls) {
  return PyType_Check(cls.ptr()) &&
         PyType_IsSubtype(Py_TYPE(cls.ptr()), reinterpret_cast<PyTypeObject*>(binding_metaclass().ptr())) &&
         !class_registry().made_in_python.count(cls.ptr());
}

void register_class(py::handle cls, std::unordered_set<PyObject*>& seen) {
  if (!seen.insert(cls.ptr()).second) return;
  if (bound_here(cls) && ours(cls)) {
    ClassRegistry& registry = class_registry();
    if (registry.bound_set.insert(cls.ptr()).second) registry.bound.push_back(cls.inc_ref().ptr());  // held for the process
  }
  // Classes bound in the scope of a class.
  for (auto [key, value] : py::dict(cls.attr("__dict__")))
    if (PyType_Check(value.ptr())) register_class(value, seen);
}

void register_module(py::handle module, const std::string& root_name, std::unordered_set<PyObject*>& seen) {
  if (!seen.insert(module.ptr()).second) return;
  for (auto [key, value] : py::dict(module.attr("__dict__"))) {
    if (PyModule_Check(value.ptr())) {
      const std::string name = py::str(value.attr("__name__")).cast<std::string>();
      if (name.rfind(root_name + ".", 0) == 0) register_module(value, root_name, seen);
    } else if (PyType_Check(value.ptr())) {
      register_class(value, seen);
    }
  }
}

}  // namespace

void register_bound_classes(py::module_ root) {
  std::unordered_set<PyObject*> seen;
  register_module(root, py::str(root.attr("__name__")).cast<std::string>(), seen);
}

bool is_bound_class(py::handle cls) { return class_registry().bound_set.count(cls.ptr()) != 0; }

bool is_bound_instance(py::handle object) {
  for (py::handle base : py::type::handle_of(object).attr("__mro__"))
    if (is_bound_class(base)) return true;
  return false;
}

// --- The ancestry a class shows -------------------------------------------------------------

namespace {

// A class's bases or method resolution order as help() and the host's introspection read them:
// without the binding library's base, which only holds the native part of an object. A class
// whose one base it is shows `object` as its base, as a class written in Python does.
py::tuple shown_classes(PyObject* classes, bool bases) {
  const py::handle hidden = binding_library_types().base;
  const auto given = py::reinterpret_borrow<py::tuple>(classes);
  py::list shown;
  for (py::handle cls : given) {
    if (!cls.is(hidden)) {
      shown.append(cls);
      continue;
    }
    if (!bases) continue;
    const py::handle object(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    bool has_object = false;
    for (py::handle other : given) has_object |= other.is(object);
    if (!has_object) shown.append(object);
  }
  return py::tuple(shown);
}

// The metaclasses made so far, shared by every extension module of the package so that a
// class deriving from classes of two of them has one metaclass: the binding library's (or one
// derived from it) -> the one derived from it that shows the ancestry without its base.
struct PresentedMetaclasses {
  std::unordered_map<PyObject*, PyObject*> by_original;
  std::unordered_set<PyObject*> made;
};

PresentedMetaclasses& presented_metaclasses() {
  static PresentedMetaclasses& registry =
      py::get_or_create_shared_data<PresentedMetaclasses>("sorvane.presented_metaclasses.v1");
  return registry;
}

py::object ancestry_property(const char* name, bool bases) {
  py::handle type_entry = PyDict_GetItemString(PyType_Type.tp_dict, name);
  py::object getter = declared_function(name, {parameter("cls")}, [bases, name](py::handle cls) -> py::object {
    // The interpreter's own entry, read as it reads it; then without the hidden base.
    py::object real = py::reinterpret_borrow<py::object>(PyDict_GetItemString(PyType_Type.tp_dict, name))
                          .attr("__get__")(cls, py::type::handle_of(cls));
    return real.is_none() ? real : py::object(shown_classes(real.ptr(), bases));
  });
  // Assigning __bases__ stays the interpreter's.
  py::object setter = py::none();
  if (bases)
    setter = declared_function(name, {parameter("cls"), parameter("value")},
                               [type_entry](py::handle cls, py::object value) {
                                 type_entry.attr("__set__")(cls, value);
                               });
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(getter, setter);
}

// The metaclass derived from `metaclass` (the binding library's or one derived from it) whose
// classes show their ancestry without the binding library's base; it derives from the one made
// for the base of `metaclass` as well, so that their order stays as it was.
py::handle presented_metaclass(py::handle metaclass) {
  PresentedMetaclasses& registry = presented_metaclasses();
  if (registry.made.count(metaclass.ptr())) return metaclass;
  const auto found = registry.by_original.find(metaclass.ptr());
  if (found != registry.by_original.end()) return found->second;
  py::object made;
  if (metaclass.is(binding_metaclass())) {
    py::dict namespace_;
    namespace_["__mro__"] = ancestry_property("__mro__", false);
    namespace_["__bases__"] = ancestry_property("__bases__", true);
    namespace_["__doc__"] = "The type of the library's classes bound from C++.";
    made = make_class("bound_type", py::make_tuple(metaclass), namespace_, "sorvane._native");
  } else {
    const py::handle base(reinterpret_cast<PyObject*>(reinterpret_cast<PyTypeObject*>(metaclass.ptr())->tp_base));
    made = make_class(py::str(metaclass.attr("__name__")).cast<std::string>().c_str(),
                      py::make_tuple(metaclass, presented_metaclass(base)), py::dict(), "sorvane._native");
  }
  registry.by_original[metaclass.ptr()] = made.ptr();
  registry.made.insert(made.ptr());
  return made.release();  // held for the process
}

}  // namespace

void present_ancestry(py::handle cls) {
  const py::handle metaclass(reinterpret_cast<PyObject*>(Py_TYPE(cls.ptr())));
  if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(metaclass.ptr()),
                        reinterpret_cast<PyTypeObject*>(binding_metaclass().ptr())))
    return;
  const py::handle presented = presented_metaclass(metaclass);
  if (!presented.is(metaclass)) py::setattr(cls, "__class__", presented);
}

std::vector<py::handle> bound_classes() {
  const ClassRegistry& registry = class_registry();
  return {registry.bound.begin(), registry.bound.end()};
}

void pickle_bound_classes_safely() {
  for (py::handle cls : bound_classes()) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (PyDict_GetItemString(type->tp_dict, "__reduce__")) continue;
    if (pickled_by_settings(cls)) {
      cover_bound_class(cls);
      continue;
    }
    // Every protocol asks __reduce__ once it is a class's own, before any of the host's
    // fallbacks that would construct the base type on the object.
    declare_method(cls, "__reduce__", {}, [](py::object self) -> py::object {
      throw py::type_error("cannot pickle '" + py::type::handle_of(self).attr("__name__").cast<std::string>() +
                           "' object");
    });
  }
}

}  // namespace sorvane::bindings
