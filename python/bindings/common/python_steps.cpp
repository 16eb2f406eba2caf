#include "common/python_steps.hpp"

#include "common/modules.hpp"

#include <string>
#include <utility>
#include <vector>

namespace sorvane::bindings {

namespace {

// Filled while the module is built (under the GIL), read by replaceable_steps().
std::vector<std::pair<std::string, std::vector<std::string>>>& recorded() {
  static std::vector<std::pair<std::string, std::vector<std::string>>> classes;
  return classes;
}

}  // namespace

py::function replacing_method(py::handle object, const char* name) {
  PyObject* mro = Py_TYPE(object.ptr())->tp_mro;
  if (!mro) return {};
  py::str key(name);
  for (py::handle cls : py::reinterpret_borrow<py::tuple>(mro)) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    if (!dict) continue;
    const int defined = PyDict_Contains(dict, key.ptr());
    if (defined < 0) throw py::error_already_set();
    if (defined == 0) continue;
    // The first class that defines the name gives it, as Python's own attribute look-up finds it.
    if (is_bound_class(cls)) return {};
    return py::reinterpret_borrow<py::function>(py::getattr(object, key));
  }
  return {};
}

void record_replaceable_steps(py::handle cls, std::vector<std::string> names) {
  recorded().emplace_back(py::str(cls.attr("__name__")).cast<std::string>(), std::move(names));
}

py::dict replaceable_steps() {
  py::dict out;
  // A class may record steps from more than one table (its contract's and its own).
  for (const auto& [name, steps] : recorded()) {
    py::str key(name);
    if (!out.contains(key)) out[key] = py::list();
    py::list names = out[key];
    for (const std::string& step : steps) names.append(py::str(step));
  }
  return out;
}

}  // namespace sorvane::bindings
