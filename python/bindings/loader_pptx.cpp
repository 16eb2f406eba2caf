// sorvane.loader.pptx: the PowerPoint presentation loader.

#include <pybind11/pybind11.h>

namespace sorvane::bindings {

namespace py = pybind11;

void bind_loader_pptx(py::module_& /*root*/) {}

}  // namespace sorvane::bindings
