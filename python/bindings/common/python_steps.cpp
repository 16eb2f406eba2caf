#include "common/python_steps.hpp"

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

void record_replaceable_steps(py::handle cls, std::vector<std::string> names) {
  recorded().emplace_back(py::str(cls.attr("__name__")).cast<std::string>(), std::move(names));
}

py::dict replaceable_steps() {
  py::dict out;
  for (const auto& [name, steps] : recorded()) {
    py::list names;
    for (const std::string& step : steps) names.append(py::str(step));
    out[py::str(name)] = names;
  }
  return out;
}

}  // namespace sorvane::bindings
