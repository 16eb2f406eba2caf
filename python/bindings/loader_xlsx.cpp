// sorvane.loader.xlsx: the XLSX workbook loader.

#include <pybind11/pybind11.h>

#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

void bind_loader_xlsx(py::module_& root) {
  using loader::xlsx::OpenpyxlLoader;
  py::module_ m = native_module(root, "loader.xlsx.openpyxl_loader");
  py::class_<OpenpyxlLoader, loader::BaseLoader, PyLoader<OpenpyxlLoader>, std::shared_ptr<OpenpyxlLoader>> cls(
      m, "OpenpyxlLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Loads an XLSX workbook as one table element per sheet.");
  cls.def(py::init_alias<>());
  def_load<OpenpyxlLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored);
  set_public_module(cls, "sorvane.loader.xlsx.openpyxl_loader");
}

}  // namespace sorvane::bindings
