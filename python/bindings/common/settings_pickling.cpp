#include "common/settings_pickling.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/bound_function.hpp"
#include "common/modules.hpp"
#include "common/python_sequence.hpp"

namespace sorvane::bindings {

namespace {

// One run of a recorded constructor: the class whose constructor ran and its arguments.
struct ConstructorCall {
  py::object owner;
  py::tuple args;
  py::dict kwargs;
};

struct Record {
  std::vector<ConstructorCall> calls;
  // The `__dict__` entries the constructors set, each held weakly where the value allows it
  // (a bound method of the object would otherwise keep the object alive for ever).
  std::vector<std::pair<py::object, py::object>> made;
  // The writable native properties as the constructors left them (containers copied): only
  // those changed since travel, so a default the native constructor made stays at home.
  py::dict constructed_properties;
  py::object watcher;  // a weak reference to the object whose callback drops this record
};

// Shared by the main extension and the optional groups' modules, which compile this file too:
// their classes derive from the main module's and their objects travel in its pipelines.
struct Registry {
  std::unordered_map<PyObject*, Record> records;
  std::unordered_set<PyObject*> under_construction;
  std::unordered_set<PyObject*> covered;
  std::vector<py::object> roots;
};

Registry& registry() {
  static Registry* shared = [] {
    constexpr const char* kName = "sorvane.settings_pickling";
    if (void* found = py::get_shared_data(kName)) return static_cast<Registry*>(found);
    auto* created = new Registry();  // lives as long as the process: it holds Python objects
    py::set_shared_data(kName, created);
    return created;
  }();
  return *shared;
}

std::string type_name(py::handle object) { return py::type::handle_of(object).attr("__name__").cast<std::string>(); }

py::object module_attr(const char* module, const char* name) { return py::module_::import(module).attr(name); }

// The object's `__dict__`, or None for an object without one.
py::object instance_dict(py::handle self) {
  PyObject* dict = PyObject_GetAttrString(self.ptr(), "__dict__");
  if (!dict) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  py::object out = py::reinterpret_steal<py::object>(dict);
  return PyDict_Check(out.ptr()) ? out : py::none();
}

py::object weakly(py::handle value) {
  PyObject* ref = PyWeakref_NewRef(value.ptr(), nullptr);
  if (ref) return py::reinterpret_steal<py::object>(ref);
  PyErr_Clear();
  return py::reinterpret_borrow<py::object>(value);
}

bool same_as_held(py::handle held, py::handle value) {
  if (PyWeakref_CheckRef(held.ptr())) return PyWeakref_GetObject(held.ptr()) == value.ptr();
  return held.ptr() == value.ptr();
}

// The record of `self`, made on first use; nullptr for an object that takes no weak reference
// (its record could not be dropped with it).
Record* record_of(py::handle self) {
  Registry& reg = registry();
  auto found = reg.records.find(self.ptr());
  if (found != reg.records.end()) return &found->second;
  PyObject* key = self.ptr();
  py::cpp_function forget([key](py::handle) { registry().records.erase(key); }, py::name("forget"));
  PyObject* ref = PyWeakref_NewRef(self.ptr(), forget.ptr());
  if (!ref) {
    PyErr_Clear();
    return nullptr;
  }
  Record& record = reg.records[key];
  record.watcher = py::reinterpret_steal<py::object>(ref);
  return &record;
}

const Record* find_record(py::handle self) {
  Registry& reg = registry();
  auto found = reg.records.find(self.ptr());
  return found == reg.records.end() ? nullptr : &found->second;
}

// A bound class, or a class written in Python below one (the binding layer keeps those with its
// own once it has made an instance of them).
bool is_native_class(py::handle klass) {
  for (py::handle base : klass.attr("__mro__"))
    if (is_bound_class(base)) return true;
  return false;
}

// The names of the writable properties of the object's native classes; the first class of the
// MRO that defines a name decides, as attribute lookup does.
std::vector<py::object> writable_properties(py::handle self) {
  std::vector<py::object> names;
  py::object property_type = module_attr("builtins", "property");
  std::unordered_set<std::string> seen;
  for (py::handle klass : py::type::handle_of(self).attr("__mro__")) {
    py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(klass.ptr())->tp_dict);
    const bool native = is_native_class(klass);
    for (auto [key, value] : own) {
      std::string name = py::str(key);
      if (!seen.insert(name).second) continue;
      if (!native || name.rfind("__", 0) == 0 || !py::isinstance(value, property_type)) continue;
      if (!value.attr("fset").is_none()) names.push_back(py::reinterpret_borrow<py::object>(key));
    }
  }
  return names;
}

// A value as it stands now: containers copied, so later changes inside them show.
py::object snapshot(py::handle value) {
  PyObject* raw = value.ptr();
  if (PyList_Check(raw) || PyDict_Check(raw) || PySet_Check(raw)) return module_attr("copy", "copy")(value);
  return py::reinterpret_borrow<py::object>(value);
}

bool unchanged(py::handle now, py::handle then) {
  const int equal = PyObject_RichCompareBool(now.ptr(), then.ptr(), Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// Runs the constructor `original` of `owner` and records the call. A constructor reached from
// another one on the same object (a subclass's calling its base's) runs unrecorded: rebuilding
// runs the outer one, which runs the inner one again.
void construct_recorded(py::handle owner, py::handle original, py::handle self, py::args args, py::kwargs kwargs) {
  Registry& reg = registry();
  if (reg.under_construction.count(self.ptr())) {
    original(self, *args, **kwargs);
    return;
  }
  py::object dict_before = instance_dict(self);
  py::dict before = dict_before.is_none() ? py::dict() : py::dict(py::reinterpret_borrow<py::dict>(dict_before).attr("copy")());
  reg.under_construction.insert(self.ptr());
  try {
    original(self, *args, **kwargs);
  } catch (...) {
    reg.under_construction.erase(self.ptr());
    throw;
  }
  reg.under_construction.erase(self.ptr());

  Record* found = record_of(self);
  if (!found) return;
  Record& record = *found;
  // The arguments as they were: a list the caller changes afterwards is not what the
  // constructor read.
  py::list arg_values;
  for (py::handle arg : args) arg_values.append(snapshot(arg));
  py::dict kwarg_values;
  for (auto [key, value] : kwargs) kwarg_values[key] = snapshot(value);
  ConstructorCall call{py::reinterpret_borrow<py::object>(owner), py::tuple(arg_values), kwarg_values};
  bool replaced = false;
  for (ConstructorCall& earlier : record.calls) {
    if (earlier.owner.is(call.owner)) {
      earlier = call;  // the constructor ran again on the object: its latest arguments hold
      replaced = true;
    }
  }
  if (!replaced) record.calls.push_back(std::move(call));
  for (const py::object& name : writable_properties(self)) {
    PyObject* value = PyObject_GetAttr(self.ptr(), name.ptr());
    if (!value) {
      PyErr_Clear();  // not readable yet: it travels whatever it holds later
      continue;
    }
    record.constructed_properties[name] = snapshot(py::reinterpret_steal<py::object>(value));
  }
  py::object dict_after = instance_dict(self);
  if (dict_after.is_none()) return;
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(dict_after)) {
    if (before.contains(key) && py::object(before[key]).is(value)) continue;
    record.made.emplace_back(py::reinterpret_borrow<py::object>(key), weakly(value));
  }
}

// --- the state of an object -----------------------------------------------------------------

struct State {
  py::list calls;        // (owner, args, kwargs) per recorded constructor
  py::dict properties;   // writable properties of the object's native classes
  py::dict entries;      // `__dict__` entries its constructors did not make
};

State state_of(py::handle self) {
  const Record* record = find_record(self);
  if (!record || record->calls.empty()) {
    // A bound object made by native code and handed out (a shared default, say) has no
    // constructor call to repeat.
    if (is_bound_instance(self))
      throw py::type_error("cannot pickle '" + type_name(self) + "' object: it was not made by calling its class");
  }
  State state;
  if (record)
    for (const ConstructorCall& call : record->calls) state.calls.append(py::make_tuple(call.owner, call.args, call.kwargs));

  for (const py::object& name : writable_properties(self)) {
    py::object value = self.attr(name);
    if (record && record->constructed_properties.contains(name) &&
        unchanged(value, record->constructed_properties[name]))
      continue;
    state.properties[name] = value;
  }

  py::object dict = instance_dict(self);
  if (!dict.is_none()) {
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(dict)) {
      bool made = false;
      if (record)
        for (const auto& [made_key, held] : record->made)
          if (made_key.equal(key) && same_as_held(held, value)) made = true;
      if (!made) state.entries[key] = value;
    }
  }
  return state;
}

py::tuple state_tuple(const State& state) { return py::make_tuple(state.calls, state.properties, state.entries); }

// --- pickling -------------------------------------------------------------------------------

bool plain_value(py::handle value) {
  return value.is_none() || PyBool_Check(value.ptr()) || PyLong_CheckExact(value.ptr()) ||
         PyFloat_CheckExact(value.ptr()) || PyUnicode_CheckExact(value.ptr()) || PyBytes_CheckExact(value.ptr());
}

// Raises the TypeError that names the class and the setting when `value` cannot be pickled.
// Components of ours inside it are left to their own pickling, which checks their settings.
void check_picklable(py::handle value, const std::string& owner, const std::string& setting, py::handle protocol,
                     std::unordered_set<PyObject*>& visited) {
  if (plain_value(value)) return;
  if (pickled_by_settings(py::type::handle_of(value))) {
    const Record* record = find_record(value);
    if ((!record || record->calls.empty()) && is_bound_instance(value))
      throw py::type_error("cannot pickle '" + owner + "' object: its setting '" + setting + "' holds a '" +
                           type_name(value) + "' object that was not made by calling its class");
    return;
  }
  PyObject* raw = value.ptr();
  if (PyList_CheckExact(raw) || PyTuple_CheckExact(raw) || PyDict_CheckExact(raw) || PySet_CheckExact(raw) ||
      PyFrozenSet_CheckExact(raw)) {
    if (!visited.insert(raw).second) return;
    if (PyDict_CheckExact(raw)) {
      for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) {
        check_picklable(key, owner, setting, protocol, visited);
        check_picklable(item, owner, setting, protocol, visited);
      }
    } else {
      for (py::handle item : value) check_picklable(item, owner, setting, protocol, visited);
    }
    return;
  }
  try {
    module_attr("pickle", "dumps")(value, protocol);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    py::raise_from(error, PyExc_TypeError,
                   ("cannot pickle '" + owner + "' object: its setting '" + setting + "' holds a '" +
                    type_name(value) + "' object, which cannot be pickled")
                       .c_str());
    throw py::error_already_set();
  }
}

void check_state(py::handle self, const State& state, py::handle protocol) {
  const std::string owner = type_name(self);
  std::unordered_set<PyObject*> visited;
  for (py::handle call : state.calls) {
    py::tuple args = call.cast<py::tuple>()[1];
    for (size_t i = 0; i < args.size(); ++i)
      check_picklable(args[i], owner, "positional argument " + std::to_string(i + 1), protocol, visited);
    for (auto [key, value] : call.cast<py::tuple>()[2].cast<py::dict>())
      check_picklable(value, owner, py::str(key), protocol, visited);
  }
  for (auto [key, value] : state.properties) check_picklable(value, owner, py::str(key), protocol, visited);
  for (auto [key, value] : state.entries) check_picklable(value, owner, py::str(key), protocol, visited);
}

bool is_root(py::handle cls) {
  for (const py::object& root : registry().roots)
    if (root.is(cls)) return true;
  return false;
}

// A Python subclass that defines its own __reduce__ pickles by it, as the host's own
// __reduce_ex__ would have it.
py::object own_reduce(py::handle self) {
  for (py::handle klass : py::type::handle_of(self).attr("__mro__")) {
    if (!PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(klass.ptr())->tp_dict, "__reduce__")) continue;
    if (is_root(klass)) return py::object();
    return self.attr("__reduce__")();
  }
  return py::object();
}

py::object settings_reduce(py::handle self, py::object protocol);

py::object reduce_with(py::handle self, py::object protocol) {
  if (py::object reduced = own_reduce(self)) return reduced;
  return settings_reduce(self, std::move(protocol));
}

py::object settings_reduce(py::handle self, py::object protocol) {
  py::object pickle = py::module_::import("pickle");
  const int highest = pickle.attr("HIGHEST_PROTOCOL").cast<int>();
  const int asked = protocol.cast<int>();
  if (asked < 0 || asked > highest) protocol = py::int_(highest);
  const State state = state_of(self);
  check_state(self, state, protocol);
  return py::make_tuple(module_attr("copyreg", "__newobj__"), py::make_tuple(py::type::handle_of(self)),
                        state_tuple(state));
}

// --- rebuilding -----------------------------------------------------------------------------

void set_state(py::handle self, py::handle state_object) {
  const std::string name = type_name(self);
  if (find_record(self)) throw py::type_error("__setstate__() of '" + name + "': the object is already constructed");
  if (!PyTuple_Check(state_object.ptr()) || held_item_count(state_object) != 3)
    throw py::type_error("__setstate__() of '" + name + "' needs the state its pickling gave");
  py::tuple state = py::reinterpret_borrow<py::tuple>(state_object);
  if (!PyList_Check(state[0].ptr()) || !PyDict_Check(state[1].ptr()) || !PyDict_Check(state[2].ptr()))
    throw py::type_error("__setstate__() of '" + name + "' needs the state its pickling gave");
  for (py::handle call : state[0]) {
    if (!PyTuple_Check(call.ptr()) || held_item_count(call) != 3)
      throw py::type_error("__setstate__() of '" + name + "' needs the state its pickling gave");
    py::tuple parts = py::reinterpret_borrow<py::tuple>(call);
    if (!PyType_Check(parts[0].ptr()) || !PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(parts[0].ptr())) ||
        !PyTuple_Check(parts[1].ptr()) || !PyDict_Check(parts[2].ptr()))
      throw py::type_error("__setstate__() of '" + name + "' needs the state its pickling gave");
    parts[0].attr("__init__")(self, *parts[1], **parts[2].cast<py::dict>());
  }
  for (auto [key, value] : state[1].cast<py::dict>()) py::setattr(self, key, value);
  py::dict entries = state[2].cast<py::dict>();
  if (entries.empty()) return;
  py::object dict = instance_dict(self);
  if (dict.is_none()) throw py::type_error("__setstate__() of '" + name + "': the object takes no attributes");
  dict.attr("update")(entries);
}

// A copy made the way unpickling makes one; `memo` is None for a shallow copy.
py::object copy_with(py::handle self, py::object memo) {
  const State state = state_of(self);
  py::handle cls = py::type::handle_of(self);
  py::object copy = cls.attr("__new__")(cls);
  if (memo.is_none()) {
    set_state(copy, state_tuple(state));
    return copy;
  }
  memo[py::int_(reinterpret_cast<std::uintptr_t>(self.ptr()))] = copy;
  const std::string owner = type_name(self);
  py::object deepcopy = module_attr("copy", "deepcopy");
  const auto copied = [&](py::handle value, const std::string& setting) -> py::object {
    try {
      return deepcopy(value, memo);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      py::raise_from(error, PyExc_TypeError,
                     ("cannot copy '" + owner + "' object: its setting '" + setting + "' holds a '" +
                      type_name(value) + "' object, which cannot be copied")
                         .c_str());
      throw py::error_already_set();
    }
  };
  State fresh;
  for (py::handle call : state.calls) {
    py::tuple parts = call.cast<py::tuple>();
    py::tuple args = parts[1].cast<py::tuple>();
    py::list new_args;
    for (size_t i = 0; i < args.size(); ++i)
      new_args.append(copied(args[i], "positional argument " + std::to_string(i + 1)));
    py::dict new_kwargs;
    for (auto [key, value] : parts[2].cast<py::dict>()) new_kwargs[key] = copied(value, py::str(key));
    fresh.calls.append(py::make_tuple(parts[0], py::tuple(new_args), new_kwargs));
  }
  for (auto [key, value] : state.properties) fresh.properties[key] = copied(value, py::str(key));
  for (auto [key, value] : state.entries) fresh.entries[key] = copied(value, py::str(key));
  set_state(copy, state_tuple(fresh));
  return copy;
}

void install(py::handle cls) {
  cls.attr("__reduce_ex__") = method(declared_function(
      "__reduce_ex__", {parameter("self"), parameter("protocol")},
      [](py::handle self, py::object protocol) { return reduce_with(self, std::move(protocol)); }));
  cls.attr("__reduce__") = method(declared_function("__reduce__", {parameter("self")}, [](py::handle self) {
    return settings_reduce(self, module_attr("pickle", "DEFAULT_PROTOCOL"));
  }));
  cls.attr("__setstate__") = method(declared_function("__setstate__", {parameter("self"), parameter("state")}, &set_state));
  cls.attr("__copy__") = method(
      declared_function("__copy__", {parameter("self")}, [](py::handle self) { return copy_with(self, py::none()); }));
  cls.attr("__deepcopy__") = method(declared_function(
      "__deepcopy__", {parameter("self"), parameter("memo")},
      [](py::handle self, py::object memo) { return copy_with(self, std::move(memo)); }));
}

void cover_with_subclasses(py::handle cls) {
  cover_bound_class(cls);
  for (py::handle subclass : cls.attr("__subclasses__")()) cover_with_subclasses(subclass);
}

}  // namespace

bool pickled_by_settings(py::handle cls) {
  const Registry& reg = registry();
  if (reg.roots.empty() || !PyType_Check(cls.ptr())) return false;
  for (const py::object& root : reg.roots)
    if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), reinterpret_cast<PyTypeObject*>(root.ptr())))
      return true;
  return false;
}

void cover_bound_class(py::handle cls) {
  Registry& reg = registry();
  if (!reg.covered.insert(cls.ptr()).second) return;
  PyObject* original_ptr = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__");
  // The host's own slot: the class binds no constructor, so there are no settings to record.
  if (!original_ptr || Py_IS_TYPE(original_ptr, &PyWrapperDescr_Type)) return;
  py::object original = py::reinterpret_borrow<py::object>(original_ptr);
  py::object owner = py::reinterpret_borrow<py::object>(cls);
  // The constructor keeps its help text: the wrapper shows the original's typed line (which
  // gives the signature), named __init__ whatever name the original has, and the rest of its
  // documentation.
  const InitShown shown = init_shown_as(original);
  // The object is positional only, as the original takes it: an argument named "self" is the
  // original's to take or refuse.
  cls.attr("__init__") = method(declared_function(
      "__init__", {parameter("self").positional_only(), extra_positional("args"), extra_keywords("kwargs")},
      // The original words the refusal of its arguments itself.
      [owner, original](py::handle self, py::args args, py::kwargs kwargs) {
        construct_recorded(owner, original, self, std::move(args), std::move(kwargs));
      },
      Shown{shown.line.c_str()}, shown.rest.c_str()));
}

void pickle_by_fields(py::handle cls) {
  cls.attr("__reduce__") = method(declared_function("__reduce__", {parameter("self")}, [](py::handle self) {
    py::dict fields = self.attr("model_dump")();
    py::object rebuild = module_attr("functools", "partial")(py::type::handle_of(self), **fields);
    return py::make_tuple(rebuild, py::tuple());
  }));
}

void pickle_by_settings(std::initializer_list<py::handle> roots) {
  Registry& reg = registry();
  for (py::handle root : roots) {
    reg.roots.push_back(py::reinterpret_borrow<py::object>(root));
    install(root);
  }
  for (py::handle root : roots) cover_with_subclasses(root);
}

}  // namespace sorvane::bindings
