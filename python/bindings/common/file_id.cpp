/*
 * Sorts a file id by Python type, converting scalars and holding other objects by handle.
 */
#include "common/file_id.hpp"

#include <optional>
#include <utility>

#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"

namespace sorvane::bindings {

Json file_id_to_json(py::handle file_id) {
  PyObject* value = file_id.ptr();
  // Subclasses pass these checks too, so an IntEnum member is converted, not held.
  const bool scalar = value == Py_None || PyBool_Check(value) || PyLong_Check(value) || PyFloat_Check(value) ||
                      PyUnicode_Check(value);
  if (!scalar)
    if (std::optional<Json> held = HeldObjects::hold(file_id)) return std::move(*held);
  return to_json(file_id);
}

}  // namespace sorvane::bindings
