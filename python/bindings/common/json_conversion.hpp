#pragma once
// Conversion between Python values and the ordered JSON values of the core.

#include <pybind11/pybind11.h>

#include "sorvane/model/json.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// Pauses the cyclic garbage collector while a large result is built: the new containers
// hold no cycles, and collections triggered by the allocations would only rescan them.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// None, bool, int, float, str, lists, tuples, dicts with text keys, and the library's records
// (Element, ElementMetadata, Media: their dictionary form). Anything else is a TypeError.
Json to_json(py::handle value);
py::object to_python(const Json& value);

// Named options of a call (**kwargs) as one JSON object.
Json options_to_json(const py::kwargs& kwargs);

}  // namespace sorvane::bindings
