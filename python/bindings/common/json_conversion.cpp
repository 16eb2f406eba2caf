#include "common/json_conversion.hpp"

#include <string>
#include <unordered_map>

#include "common/records.hpp"

namespace sorvane::bindings {

namespace {

constexpr int kMaxDepth = 512;

Json convert(py::handle value, int depth) {
  if (depth > kMaxDepth) throw py::value_error("Circular reference detected");
  if (value.is_none()) return nullptr;
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyLong_Check(value.ptr())) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) return static_cast<std::int64_t>(number);
    if (overflow > 0) {
      const unsigned long long big = PyLong_AsUnsignedLongLong(value.ptr());
      if (!PyErr_Occurred()) return static_cast<std::uint64_t>(big);
      PyErr_Clear();
    }
    throw py::value_error("integer out of range: " + py::repr(value).cast<std::string>());
  }
  if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) throw py::error_already_set();
    return std::string(data, static_cast<size_t>(size));
  }
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    PyObject* sequence = value.ptr();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(static_cast<size_t>(size));
    // Indexing each time: a list may be changed by code that the conversion calls.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i)
      items.push_back(convert(PySequence_Fast_GET_ITEM(sequence, i), depth + 1));
    return out;
  }
  if (PyDict_Check(value.ptr())) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(static_cast<size_t>(PyDict_GET_SIZE(value.ptr())));
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(value.ptr(), &position, &key, &item)) {
      if (!PyUnicode_Check(key))
        throw py::type_error("keys must be str, not " + py::type::handle_of(key).attr("__name__").cast<std::string>());
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(key, &size);
      if (!data) throw py::error_already_set();
      // Keys of a dictionary are unique: append without the ordered map's linear lookup.
      py::object held_item = py::reinterpret_borrow<py::object>(item);
      members.emplace_back(std::string(data, static_cast<size_t>(size)), convert(held_item, depth + 1));
    }
    return out;
  }
  if (auto dumped = dump_record(value)) return convert(*dumped, depth + 1);
  throw py::type_error("Object of type " + py::type::handle_of(value).attr("__name__").cast<std::string>() +
                       " has no JSON form");
}

}  // namespace

Json to_json(py::handle value) { return convert(value, 0); }

namespace {

py::str decode_text(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!str) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// Element lists repeat the same few dictionary keys many times: one Python string per key
// text saves the allocations and the memory of a copy per occurrence.
class KeyCache {
 public:
  py::object get(const std::string& key) {
    auto it = keys_.find(key);
    if (it == keys_.end()) it = keys_.emplace(key, decode_text(key)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, py::object> keys_;
};

py::object convert_to_python(const Json& value, KeyCache& keys) {
  switch (value.type()) {
    case Json::value_t::null: return py::none();
    case Json::value_t::boolean: return py::bool_(value.get<bool>());
    case Json::value_t::number_integer: return py::int_(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py::float_(value.get<double>());
    case Json::value_t::string: return decode_text(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out(value.size());
      size_t i = 0;
      for (const auto& item : value) {
        py::object converted = convert_to_python(item, keys);
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i++), converted.release().ptr());
      }
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (auto it = value.begin(); it != value.end(); ++it)
        if (PyDict_SetItem(out.ptr(), keys.get(it.key()).ptr(), convert_to_python(it.value(), keys).ptr()) != 0)
          throw py::error_already_set();
      return out;
    }
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    default: return py::none();
  }
}

}  // namespace

py::object to_python(const Json& value) {
  KeyCache keys;
  if (!value.is_array() && !value.is_object()) return convert_to_python(value, keys);
  CollectorPause pause;
  return convert_to_python(value, keys);
}

Json options_to_json(const py::kwargs& kwargs) {
  Json out = Json::object();
  for (auto [key, value] : kwargs) {
    try {
      out[key.cast<std::string>()] = to_json(value);
    } catch (py::type_error& error) {
      throw py::type_error("option '" + key.cast<std::string>() + "': " + error.what());
    }
  }
  return out;
}

}  // namespace sorvane::bindings
