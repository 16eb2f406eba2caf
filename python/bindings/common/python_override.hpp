#pragma once
// What the bindings of the core's contracts (loaders, parsers, ...) share: finding the method a
// Python subclass replaces, the caller's keyword options as a native call carries them, and
// native objects held by the core on behalf of Python objects.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "base/json.hpp"
#include "sorvane/model/call_options.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The method `name` of `object` when its class takes it from a class written in Python (a
// subclass of ours) rather than from one of the library's bound classes; a null function
// otherwise. Looked up in the class's own order of bases, so the answer does not depend on what
// is running: it is the same while the replacing method itself runs (a replacement that calls
// its object's public operation again), and an answer once remembered stays true. Needs the GIL.
py::function replacing_method(py::handle object, const char* name);

// The same for the Python object behind the native object `self`.
template <class Base>
py::function replacement_of(const Base* self, const char* name) {
  return replacing_method(py::cast(self, py::return_value_policy::reference), name);
}

// What an instance was given under `name` in its own attributes (`__dict__`), or a null object;
// and setting it there. A native property with such a setter lets a Python subclass assign the
// member in its constructor, as it would for a Python base. Need the GIL.
inline py::object own_attribute(py::handle self, const char* name) {
  py::object dict = py::getattr(self, "__dict__", py::none());
  if (!PyDict_Check(dict.ptr())) return py::object();
  PyObject* value = PyDict_GetItemString(dict.ptr(), name);
  return value ? py::reinterpret_borrow<py::object>(value) : py::object();
}
inline void set_own_attribute(py::handle self, const char* name, py::handle value) {
  self.attr("__dict__")[name] = value;
}

// The caller's own keyword options of a Python call, as the options of the native call carry
// them to the steps (model/call_options.hpp). Released with the GIL.
class PythonOptions final : public model::HostOptions {
 public:
  explicit PythonOptions(py::dict options) : options_(std::move(options)) {}
  ~PythonOptions() override {
    GilAcquire gil;
    py::object released = std::move(options_);
  }
  PythonOptions(const PythonOptions&) = delete;
  PythonOptions& operator=(const PythonOptions&) = delete;

  const py::dict& dict() const { return options_; }

 private:
  py::dict options_;
};

// The options of a native call made for a Python call: `json` (their JSON form, which must
// outlive them) with the caller's own `options`. Needs the GIL.
inline model::CallOptions call_options(const Json& json, const py::dict& options) {
  return model::CallOptions(json, std::make_shared<const PythonOptions>(options));
}

// The caller's own options when a Python call gave these, else nullptr.
inline const py::dict* caller_options(const model::CallOptions& options) {
  const auto* python = dynamic_cast<const PythonOptions*>(options.host());
  return python ? &python->dict() : nullptr;
}

// The caller's own value of option `name`, or a null object when the options are no Python
// caller's as given (or lack the name); needs the GIL.
inline py::object caller_option(const model::CallOptions& options, const char* name) {
  const py::dict* own = caller_options(options);
  if (!own || !own->contains(name)) return py::object();
  return (*own)[name];
}

// The options as keyword arguments of a Python step: the caller's own values when the options
// are the caller's as given, else their conversion from JSON (a new dict either way); needs the
// GIL.
inline py::dict python_options(const model::CallOptions& options) {
  if (const py::dict* own = caller_options(options)) {
    PyObject* copy = PyDict_Copy(own->ptr());
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(copy);
  }
  py::dict out;
  const Json& json = options.json();
  if (json.is_object())
    for (auto it = json.begin(); it != json.end(); ++it) out[utf8_to_text(it.key())] = to_python(it.value());
  return out;
}

// Named options of a call as one JSON object. The core ignores options it does not know, so a
// value without a JSON form is no error here: it travels as binary data holding its type name,
// and a step that reads it can name it.
inline Json call_options_to_json(const py::dict& options) {
  Json out = Json::object();
  for (auto [key, value] : options) {
    Json converted;
    try {
      converted = to_json(value);
    } catch (py::type_error&) {
      const std::string type = py::type::handle_of(value).attr("__name__").cast<std::string>();
      converted = Json::binary(std::vector<std::uint8_t>(type.begin(), type.end()));
    }
    out[text_to_utf8(key)] = std::move(converted);
  }
  return out;
}

// A shared pointer to the native object behind a Python object that keeps the Python object
// (and with it any Python subclass state) alive for as long as the core holds the pointer.
template <class Base>
std::shared_ptr<Base> hold_native(py::object object) {
  auto* raw = object.cast<Base*>();
  auto keeper = std::make_shared<py::object>(std::move(object));
  return std::shared_ptr<Base>(raw, [keeper](Base*) mutable {
    GilAcquire gil;
    *keeper = py::object();
  });
}

}  // namespace sorvane::bindings
