// sorvane.loader.json: the JSON elements loader and the Vantiro crawl JSON loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/logger_property.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/json/vantiro_json_loader.hpp"

namespace sorvane::bindings {

namespace {

using loader::json::JSONElementsLoader;
using loader::json::VantiroJSONLoader;

using loader::json::JSONElementsLoaderStep;

class PyJSONElementsLoader : public PyLoader<JSONElementsLoader> {
 public:
  using PyLoader<JSONElementsLoader>::PyLoader;

  void update_elements_file_id(std::vector<model::Element>& elements, const std::string& new_file_id) const override {
    steps_.call(
        static_cast<const JSONElementsLoader*>(this), JSONElementsLoaderStep::kUpdateElementsFileId,
        [&](py::function& override) {
          py::list records = element_records(elements);
          py::object result = override(records, utf8_to_text(new_file_id));
          elements = elements_from_records(result.is_none() ? py::object(records) : result);
        },
        [&] { JSONElementsLoader::update_elements_file_id(elements, new_file_id); });
  }

 private:
  mutable PythonSteps<JSONElementsLoaderStep> steps_;
};

void bind_json_elements_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.json.json_elements_loader");
  m.attr("JSON") = std::string(loader::json::JSON);
  py::class_<JSONElementsLoader, loader::BaseLoader, PyJSONElementsLoader, std::shared_ptr<JSONElementsLoader>>
      cls(m, "JSONElementsLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Reads a stored element list back; the option file_id re-keys it for a new file.");
  declare_constructor(cls, {}, [] { return new PyJSONElementsLoader(); });
  declare_method(
      cls, "_update_elements_file_id", {parameter("elements"), parameter("new_file_id")},
      [](py::object, py::object elements, std::string new_file_id) {
        std::vector<model::Element> records = elements_from_records(elements);
        JSONElementsLoader::_update_elements_file_id(records, new_file_id);
        // The records change in place and come back as the same list.
        write_elements(elements, records);
        return elements;
      },
      "Gives every element new_file_id and re-keys the chunk relations of those that had a file_id, in place.");
  def_load<JSONElementsLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored);
  declare_replaceable_steps<JSONElementsLoaderStep>(cls);
  set_public_module(cls, "sorvane.loader.json.json_elements_loader");
}

void bind_vantiro_json_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.json.vantiro_json_loader");
  py::class_<VantiroJSONLoader, loader::BaseLoader, PyLoader<VantiroJSONLoader>, std::shared_ptr<VantiroJSONLoader>>
      cls(m, "VantiroJSONLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Turns a Vantiro crawl record file into one table element per record.");
  declare_constructor(cls, {}, [] { return new PyLoader<VantiroJSONLoader>(); });
  def_load<VantiroJSONLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored);
  declare_method(cls, "_resolve_columns", {parameter("rows"), parameter("schema")},
                 [](py::object, py::handle rows, py::handle schema) {
                   return VantiroJSONLoader::_resolve_columns(to_json(rows), to_json(schema));
                 });
  declare_method(cls, "_normalize_value", {parameter("value")}, [](py::object, py::handle value) {
    return VantiroJSONLoader::_normalize_value(to_json(value));
  });
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.json.vantiro_json_loader");
}

}  // namespace

void bind_loader_json(py::module_& root) {
  bind_json_elements_loader(root);
  bind_vantiro_json_loader(root);
}

}  // namespace sorvane::bindings
