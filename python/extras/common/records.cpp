// The model records as the extension modules of the optional groups see them: the classes are
// the main extension's, reached through their modules, so records made by either module are
// one and the same kind.

#include <pybind11/pybind11.h>

#include "common/records.hpp"

namespace sorvane::bindings {

namespace {

struct RecordClasses {
  py::object element;
  py::object element_metadata;
  py::object media;
};

const RecordClasses& classes() {
  static auto* instance = [] {
    auto* out = new RecordClasses();  // never destroyed: outlives the interpreter
    out->element = py::module_::import("sorvane._native.model.element").attr("Element");
    out->element_metadata = py::module_::import("sorvane._native.model.element_metadata").attr("ElementMetadata");
    out->media = py::module_::import("sorvane._native.model.media").attr("Media");
    return out;
  }();
  return *instance;
}

}  // namespace

std::optional<py::object> dump_record(py::handle value) {
  const auto& c = classes();
  if (py::isinstance(value, c.element_metadata) || py::isinstance(value, c.media))
    return py::object(value.attr("model_dump")());
  if (py::isinstance(value, c.element)) {
    py::list single;
    single.append(value);
    return py::object(c.element.attr("to_list_dict")(single)[py::int_(0)]);
  }
  return std::nullopt;
}

py::object make_element_metadata(py::handle mapping) {
  py::dict kwargs;
  for (py::handle key : mapping.attr("keys")()) kwargs[key] = mapping.attr("__getitem__")(key);
  return classes().element_metadata(**kwargs);
}

}  // namespace sorvane::bindings
