#pragma once
// Values the generators take from the host as they are: a live map of API keys that the host
// may change between calls, and option values that may have no JSON form.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "common/json_conversion.hpp"
#include "common/parser_binding.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A lookup of the API key for a model id in the instance's `model_api_keys` attribute, read
// anew at each build so that the host's later changes reach the models built afterwards. The
// instance is held weakly: the lookup lives inside it.
inline std::function<std::string(const std::string&)> api_key_lookup_of(py::handle self) {
  struct Holder {
    py::object reference;
    ~Holder() {
      py::gil_scoped_acquire gil;
      reference = py::object();
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->reference = py::weakref(self);
  return [holder](const std::string& model_id) -> std::string {
    py::gil_scoped_acquire gil;
    return call_python([&]() -> std::string {
      py::object instance = holder->reference();
      if (instance.is_none()) return {};
      py::object keys = py::getattr(instance, "model_api_keys", py::none());
      if (keys.is_none()) return {};
      py::object value = keys.attr("get")(py::str(model_id));
      if (value.is_none()) return {};
      if (!PyUnicode_Check(value.ptr())) throw py::type_error("API keys must be strings");
      return value.cast<std::string>();
    });
  };
}

// The dictionary the instance keeps: the host's own, or a new empty one for none or empty.
inline py::object api_key_dict(py::object keys) {
  if (keys.is_none() || !PyObject_IsTrue(keys.ptr())) return py::dict();
  return keys;
}

// A value's JSON form; a value without one travels as binary data holding its type name, so
// that the code that needs it as JSON reports the TypeError there.
inline Json lenient_json(py::handle value) {
  py::dict wrapper;
  wrapper["v"] = value;
  return parser_options_to_json(wrapper)["v"];
}

}  // namespace sorvane::bindings
