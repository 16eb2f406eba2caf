// sorvane.loader.pptx: the PowerPoint presentation loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/held_objects.hpp"
#include "common/json_conversion.hpp"
#include "common/logger_property.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "common/python_truth.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

void bind_loader_pptx(py::module_& root) {
  using loader::pptx::PythonPPTXLoader;
  py::module_ m = native_module(root, "loader.pptx.python_pptx_loader");
  m.attr("UNTITLED_CHART") = std::string(loader::pptx::UNTITLED_CHART);
  py::class_<PythonPPTXLoader, loader::BaseLoader, PyLoader<PythonPPTXLoader>, std::shared_ptr<PythonPPTXLoader>> cls(
      m, "PythonPPTXLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a PPTX file slide by slide: text frames, pictures, tables and charts.");
  // Read for its truth, as the host reads a flag ("yes", 1 and [0] all ask for hidden slides).
  declare_constructor(cls,
                      {parameter("include_hidden_slides", false).means("whether hidden slides are loaded like the others")}, [](py::object include_hidden_slides) {
    return new PyLoader<PythonPPTXLoader>(truth_of(include_hidden_slides));
  });
  declare_readonly_property(cls, "include_hidden_slides",
                            [](const PythonPPTXLoader& self) { return self.include_hidden_slides(); });
  bind_steps<PythonPPTXLoader>(cls);
  // Both steps keep the form of static methods: they read nothing of the loader.
  declare_static_method(cls, "_convert_hyperlink_to_markdown", {parameter("content"), parameter("link")},
                        [](std::string content, std::string link) {
                          return PythonPPTXLoader::hyperlink_markdown(content, link);
                        });
  declare_static_method(cls, "_build_raw_chart_table", {parameter("categories"), parameter("series_data")},
                        [](py::handle categories, py::handle series_data) {
                          HeldObjects held;
                          return to_python(
                              PythonPPTXLoader::raw_chart_table(to_json(categories), to_json(series_data)));
                        });
  def_load<PythonPPTXLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads the presentation at `source` into elements; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.pptx.python_pptx_loader");
}

}  // namespace sorvane::bindings
