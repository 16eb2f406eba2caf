/*
 * Wraps Python objects as stable values so that native code can walk settings without handling
 * Python types itself. An object is classified once when wrapped, and its items, entries or
 * attributes are wrapped in turn only when asked for, one level per call. The view owns a
 * reference to its object, and the methods that run Python code take the GIL themselves, so the
 * walk can call them without it. The free functions at the end go the other way, back to a Python
 * object, or read an instance dictionary.
 */
#include "common/stable_value_adapter.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::bindings {

namespace {

using Kind = loader::StableValue::Kind;

class PythonStableValue : public loader::StableValue {
 public:
  explicit PythonStableValue(py::handle value) {
    GilAcquire gil;
    value_ = py::reinterpret_borrow<py::object>(value);
    kind_ = classify(value_);
  }
  // The last owner may let go on a thread without the GIL, so the reference is dropped here while
  // it is held. The member's own destructor runs after the GIL is given back and then finds
  // nothing to release.
  ~PythonStableValue() override {
    GilAcquire gil;
    value_ = py::object();
  }

  Kind kind() const override { return kind_; }

  std::string type_name() const override {
    GilAcquire gil;
    return call_python([&] { return py::type::handle_of(value_).attr("__name__").cast<std::string>(); });
  }

  // The address stays unique while this view lives, because the held reference keeps the object
  // from being freed and its address reused.
  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(value_.ptr()); }

  std::string scalar_text() const override {
    GilAcquire gil;
    return call_python([&]() -> std::string {
      switch (kind_) {
        case Kind::None: return "None";
        case Kind::Bool: return value_.ptr() == Py_True ? "True" : "False";
        case Kind::Int: {
          // Formats the integer's digits directly, so an int subclass with its own __str__ (an
          // enum member, say) still gives plain digits.
          PyObject* digits = PyNumber_ToBase(value_.ptr(), 10);
          if (!digits) throw py::error_already_set();
          return utf8(py::reinterpret_steal<py::object>(digits));
        }
        case Kind::Text: return utf8(value_);
        case Kind::EnumMember: return utf8(py::str(value_.attr("value")));
        default: return {};
      }
    });
  }

  double number() const override {
    GilAcquire gil;
    if (value_.ptr() == Py_True) return 1;
    if (value_.ptr() == Py_False) return 0;
    const double number = PyFloat_AsDouble(value_.ptr());
    // -1.0 is also a valid value, so only a pending Python error tells a failure apart.
    if (number == -1.0 && PyErr_Occurred()) {
      // Only integers beyond the range of a real get here: they sort at the ends.
      PyErr_Clear();
      // For example 10**400 gives HUGE_VAL and -10**400 gives -HUGE_VAL. The error has to be
      // cleared before this comparison calls into Python again.
      return py::int_(value_) < py::int_(0) ? -HUGE_VAL : HUGE_VAL;
    }
    return number;
  }

  std::vector<loader::StableValuePtr> items() const override {
    GilAcquire gil;
    return call_python([&] {
      std::vector<loader::StableValuePtr> out;
      for (py::handle item : value_) out.push_back(python_stable_value(item));
      return out;
    });
  }

  std::vector<std::pair<loader::StableValuePtr, loader::StableValuePtr>> entries() const override {
    GilAcquire gil;
    return call_python([&] {
      std::vector<std::pair<loader::StableValuePtr, loader::StableValuePtr>> out;
      for (auto [key, item] : py::reinterpret_borrow<py::dict>(value_))
        out.emplace_back(python_stable_value(key), python_stable_value(item));
      return out;
    });
  }

  std::optional<loader::AttributeMap> attributes() const override {
    GilAcquire gil;
    return call_python([&]() -> std::optional<loader::AttributeMap> {
      // A native loader nested in settings describes itself (native fields and instance dict).
      if (py::isinstance<loader::BaseLoader>(value_)) return value_.cast<loader::BaseLoader&>().attribute_map();
      // An empty optional means the object has no attribute dictionary, which differs from an
      // empty map for one that has no attributes yet.
      if (!has_attribute_dict(value_)) return std::nullopt;
      return python_attribute_map(value_);
    });
  }

  std::string text_form() const override {
    GilAcquire gil;
    return call_python([&] { return utf8(py::str(value_)); });
  }

  std::string repr_form() const override {
    GilAcquire gil;
    return call_python([&] { return utf8(py::repr(value_)); });
  }

  const py::object& object() const { return value_; }

 private:
  // The generic lookup returns a new reference, hence the decref, and sets an error when there is
  // no dictionary, which must not stay pending.
  static bool has_attribute_dict(py::handle value) {
    PyObject* dict = PyObject_GenericGetDict(value.ptr(), nullptr);
    if (!dict) {
      PyErr_Clear();
      // Bound methods forward attribute reads to their function.
      if (!py::hasattr(value, "__dict__")) return false;
      return PyDict_Check(py::object(value.attr("__dict__")).ptr());
    }
    const bool is_dict = PyDict_Check(dict);
    Py_DECREF(dict);
    return is_dict;
  }

  // The order matters: bool is a subclass of int and must be tested first. The checks accept
  // subclasses, so a named tuple is a Tuple and an IntEnum member an Int; only enum members that
  // are also str become EnumMember.
  static Kind classify(py::handle value) {
    PyObject* p = value.ptr();
    if (p == Py_None) return Kind::None;
    if (PyBool_Check(p)) return Kind::Bool;
    if (PyLong_Check(p)) return Kind::Int;
    if (PyFloat_Check(p)) return Kind::Real;
    if (PyUnicode_Check(p)) {
      // Looked up once and its reference deliberately never released, so no destructor touches
      // Python at process exit.
      static py::handle enum_type = py::object(py::module_::import("enum").attr("Enum")).release();
      return py::isinstance(value, enum_type) ? Kind::EnumMember : Kind::Text;
    }
    if (PyList_Check(p)) return Kind::List;
    if (PyTuple_Check(p)) return Kind::Tuple;
    if (PyDict_Check(p)) return Kind::Map;
    if (py::isinstance<loader::BaseLoader>(value) || has_attribute_dict(value)) return Kind::Object;
    return Kind::Opaque;
  }

  py::object value_;
  Kind kind_;
};

}  // namespace

// The caller must hold the GIL. As an example, the lone surrogate U+D800 becomes the bytes ED A0
// 80, which strict encoding would refuse.
std::string utf8(py::handle text) {
  // Lone surrogates pass as their code units' bytes instead of failing the walk.
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  return py::bytes(bytes).cast<std::string>();
}

// Each call makes a new view, so two views of one object are matched by identity(), not by
// pointer.
loader::StableValuePtr python_stable_value(py::handle value) { return std::make_shared<PythonStableValue>(value); }

py::object python_object_of(const loader::StableValue& value) {
  if (const auto* python = dynamic_cast<const PythonStableValue*>(&value)) return python->object();
  if (const Json* json = value.json()) return to_python(*json);
  switch (value.kind()) {
    case Kind::None: return py::none();
    case Kind::Text: return utf8_to_text(value.scalar_text());
    // Without a Python object or JSON form, other kinds are represented by their type name as
    // text.
    default: return py::str(value.type_name());
  }
}

loader::AttributeMap python_attribute_map(py::handle object) {
  GilAcquire gil;
  return call_python([&] {
    loader::AttributeMap out;
    py::object fields = object.attr("__dict__");
    // Classes show their namespace through a read-only mapping: read a copy of it.
    py::dict dict = PyDict_Check(fields.ptr()) ? py::reinterpret_borrow<py::dict>(fields) : py::dict(fields);
    // An instance dictionary can hold keys that are not text, so each goes through str() before
    // encoding.
    for (auto [key, value] : dict) out.emplace_back(utf8(py::str(key)), python_stable_value(value));
    return out;
  });
}

}  // namespace sorvane::bindings
