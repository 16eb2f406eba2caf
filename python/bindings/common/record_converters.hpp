#pragma once
// Converters of the core's open values and records, so a declared function or a step takes and
// gives them as native types: `Json` (any value with a JSON form), `Element` and
// `ElementMetadata` (their records or dictionary forms, checked as on construction).

#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/json_conversion.hpp"
#include "base/json.hpp"
#include "sorvane/common/ordered_map.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

template <>
inline constexpr bool converted_by_value<Json> = true;
template <>
inline constexpr bool converted_by_value<model::Element> = true;
template <>
inline constexpr bool converted_by_value<model::ElementMetadata> = true;

// Runs `convert` on `value` into `out`: false when the value is refused for its type or form.
template <class T, class Convert>
bool load_record(py::handle value, std::optional<T>& out, Convert&& convert) {
  try {
    out.emplace(convert(value));
    return true;
  } catch (const py::type_error&) {
  } catch (const py::value_error&) {
  } catch (const py::key_error&) {
  } catch (const Error&) {  // the element model's own checks
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError) && !error.matches(PyExc_KeyError))
      throw;
  }
  return false;
}

template <>
struct Converter<Json> {
  static std::string annotation() { return "Any"; }
  static bool load(py::handle value, std::optional<Json>& out) {
    return load_record(value, out, [](py::handle v) { return to_json(v); });
  }
};
template <>
struct Converter<model::Element> {
  static std::string annotation() { return "Element"; }
  static bool load(py::handle value, std::optional<model::Element>& out) {
    return load_record(value, out, [](py::handle v) { return element_from_record(v); });
  }
};
template <>
struct Converter<model::ElementMetadata> {
  static std::string annotation() { return "ElementMetadata"; }
  static bool load(py::handle value, std::optional<model::ElementMetadata>& out) {
    return load_record(value, out, [](py::handle v) { return element_metadata_from_record(v); });
  }
};

// A dict, in its order, each key and value by its own converter.
template <class Key, class Value>
inline constexpr bool converted_by_value<common::OrderedMap<Key, Value>> = true;
template <class Key, class Value>
struct Converter<common::OrderedMap<Key, Value>> {
  static std::string annotation() { return "Dict[" + Converter<Key>::annotation() + ", " + Converter<Value>::annotation() + "]"; }
  static bool load(py::handle value, std::optional<common::OrderedMap<Key, Value>>& out) {
    common::OrderedMap<Key, Value> map;
    if (!load_dict_entries<Key, Value>(value, [&](Key&& key, Value&& item) {
          map.entries.emplace_back(std::move(key), std::move(item));
        }))
      return false;
    out.emplace(std::move(map));
    return true;
  }
};

// A native value as the host's value: records as new records, open values as lists and dicts,
// anything else as the binding library casts it.
template <class T>
struct HostValue {
  static py::object of(const T& value) { return py::cast(value); }
};
template <>
struct HostValue<Json> {
  static py::object of(const Json& value) { return to_python(value); }
};
template <>
struct HostValue<std::string> {
  static py::object of(const std::string& value) { return utf8_to_text(value); }
};
template <>
struct HostValue<model::Element> {
  static py::object of(const model::Element& value) { return element_record(value); }
};
template <>
struct HostValue<model::ElementMetadata> {
  static py::object of(const model::ElementMetadata& value) { return element_metadata_record(value); }
};
template <class T>
struct HostValue<std::vector<T>> {
  static py::object of(const std::vector<T>& values) {
    py::list out;
    for (const T& value : values) out.append(HostValue<T>::of(value));
    return out;
  }
};
template <class T>
struct HostValue<std::optional<T>> {
  static py::object of(const std::optional<T>& value) { return value ? HostValue<T>::of(*value) : py::none(); }
};
template <class First, class Second>
struct HostValue<std::pair<First, Second>> {
  static py::object of(const std::pair<First, Second>& value) {
    return py::make_tuple(HostValue<First>::of(value.first), HostValue<Second>::of(value.second));
  }
};

template <class Key, class Value>
struct HostValue<common::OrderedMap<Key, Value>> {
  static py::object of(const common::OrderedMap<Key, Value>& map) {
    py::dict out;
    for (const auto& [key, value] : map.entries) out[HostValue<Key>::of(key)] = HostValue<Value>::of(value);
    return out;
  }
};

// A sorted map as a dict in its key order, each key and value by its own host value.
template <class Key, class Value>
struct HostValue<std::map<Key, Value>> {
  static py::object of(const std::map<Key, Value>& map) {
    py::dict out;
    for (const auto& [key, value] : map) out[HostValue<Key>::of(key)] = HostValue<Value>::of(value);
    return out;
  }
};

template <class T>
py::object host_value(const T& value) {
  return HostValue<T>::of(value);
}

}  // namespace sorvane::bindings
