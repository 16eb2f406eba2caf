#pragma once
// Values the generators take from the host as they are: a live map of API keys that the host
// may change between calls, and option values that may have no JSON form.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/parser_binding.hpp"
#include "common/python_truth.hpp"
#include "common/setting_kinds.hpp"
#include "base/errors.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A lookup of the API key for a model id in the instance's `model_api_keys` attribute, read
// anew at each build so that the host's later changes reach the models built afterwards. The
// instance is held weakly: the lookup lives inside it.
inline std::function<std::string(const std::string&)> api_key_lookup_of(py::handle self) {
  struct Holder {
    py::object reference;
    ~Holder() {
      GilAcquire gil;
      reference = py::object();
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->reference = py::weakref(self);
  return [holder](const std::string& model_id) -> std::string {
    GilAcquire gil;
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

// The dictionary the instance keeps: the host's own mapping, or a new empty one for none or
// empty. The constructor's parameter takes a mapping only (setting_kinds.hpp), so that a key
// given in place of the map is refused where it is given. A mapping whose truth raises passes
// that exception to the caller.
inline py::object api_key_dict(const std::optional<MappingArgument>& keys) {
  if (!keys || !truth_of(*keys)) return py::dict();
  return *keys;
}

namespace lenient_conversion {

// The JSON form of a value the strict conversion refused for a type: its dicts (with str keys),
// lists and tuples walked, any other part converted on its own or, without a JSON form, its type
// name as binary data. `path` holds the containers being walked, for values that hold themselves.
inline Json lenient_parts(py::handle value, std::vector<PyObject*>& path) {
  const bool dict = PyDict_Check(value.ptr());
  const bool sequence = PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
  if (dict || sequence) {
    for (PyObject* open : path)
      if (open == value.ptr()) throw ValueError("Circular reference detected");
    if (path.size() >= MAX_CONVERSION_DEPTH)
      throw ValueError("value nested too deep: more than " + std::to_string(MAX_CONVERSION_DEPTH) + " levels");
  }
  if (dict) {
    bool text_keys = true;
    for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) text_keys = text_keys && PyUnicode_Check(key.ptr());
    if (text_keys) {
      path.push_back(value.ptr());
      Json out = Json::object();
      for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) out[text_to_utf8(key)] = lenient_parts(item, path);
      path.pop_back();
      return out;
    }
  } else if (sequence) {
    path.push_back(value.ptr());
    Json out = Json::array();
    for (py::handle item : value) out.push_back(lenient_parts(item, path));
    path.pop_back();
    return out;
  } else {
    try {
      return to_json(value);
    } catch (py::type_error&) {
    }
  }
  const std::string type = py::type::handle_of(value).attr("__name__").cast<std::string>();
  return Json::binary(std::vector<std::uint8_t>(type.begin(), type.end()));
}

}  // namespace lenient_conversion

// A value's JSON form, kept beyond the call: a part without one (in dicts, lists and tuples, at
// any depth) travels as binary data holding its type name, so that the code that needs it as
// JSON reports the TypeError there, naming that part and its type.
inline Json lenient_json(py::handle value) {
  HeldObjects::Pause plain;
  try {
    return to_json(value);
  } catch (py::type_error&) {
  }
  std::vector<PyObject*> path;
  return lenient_conversion::lenient_parts(value, path);
}

}  // namespace sorvane::bindings
