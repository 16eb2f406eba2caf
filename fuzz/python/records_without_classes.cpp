// The value conversion looks for the model's record classes; the fuzzing interpreter has none
// loaded, so no value is a record.

#include "common/records.hpp"

#include "base/errors.hpp"

namespace sorvane::bindings {

std::optional<py::object> dump_record(py::handle) { return std::nullopt; }

py::object make_element_metadata(py::handle) {
  throw sorvane::TypeError("no record classes in the fuzzing interpreter");
}

}  // namespace sorvane::bindings
