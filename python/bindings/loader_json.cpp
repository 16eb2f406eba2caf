// sorvane.loader.json: the JSON elements loader and the Vantiro crawl JSON loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/logger_property.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/json/json_elements_loader.hpp"
#include "sorvane/loader/json/vantiro_json_loader.hpp"

namespace sorvane::bindings {

namespace {

using loader::json::JSONElementsLoader;
using loader::json::VantiroJSONLoader;

// Registers two JSON file loaders with Python, each in a module of its own, and bind_loader_json
// calls both registrations. Each registration makes the class, gives it a constructor, its steps
// and its load method, and then sets the module name Python users see. BaseLoader has to be
// registered with pybind11 before these run, since a class cannot name an unregistered base.
void bind_json_elements_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.json.json_elements_loader");
  // The constant is copied into a Python str when the module is bound, so assigning a new value to
  // the attribute in Python leaves the C++ constant as it was.
  m.attr("JSON") = std::string(loader::json::JSON);
  py::class_<JSONElementsLoader, loader::BaseLoader, PyLoader<JSONElementsLoader>, std::shared_ptr<JSONElementsLoader>>
      cls(m, "JSONElementsLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Reads a stored element list back; the option file_id re-keys it for a new file.");
  // The factory returns the PyLoader form even when no Python subclass is involved, so an instance
  // made from Python has the same C++ type either way.
  declare_constructor(cls, {}, [] { return new PyLoader<JSONElementsLoader>(); });
  bind_steps<JSONElementsLoader>(cls);
  def_load<JSONElementsLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                               "Loads the element list stored in the JSON file at `source`; `loaded_elements` is ignored.\n"
                               "\n"
                               "Options:\n"
                               "    file_id = None\n"
                               "        the file identifier written into every element's metadata; None: as stored\n");
  set_public_module(cls, "sorvane.loader.json.json_elements_loader");
}

void bind_vantiro_json_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.json.vantiro_json_loader");
  // The shared_ptr holder lets C++ and Python share ownership of one loader, and dynamic_attr
  // gives its instances a `__dict__`, so Python code can put attributes of its own on them.
  py::class_<VantiroJSONLoader, loader::BaseLoader, PyLoader<VantiroJSONLoader>, std::shared_ptr<VantiroJSONLoader>>
      cls(m, "VantiroJSONLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Turns a Vantiro crawl record file into one table element per record.");
  declare_constructor(cls, {}, [] { return new PyLoader<VantiroJSONLoader>(); });
  def_load<VantiroJSONLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                              "Loads the crawl records of the JSON file at `source` into elements; `loaded_elements` is\n"
                              "ignored.\n"
                              "\n"
                              "Options:\n"
                              "    schema = None\n"
                              "        the record keys to take, in this order; None: every key met, in first-seen order\n"
                              "    original_source = the source path\n"
                              "        the `source` metadata of every element, when given and not empty\n");
  bind_steps<VantiroJSONLoader>(cls);
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.json.vantiro_json_loader");
}

}  // namespace

// Both helpers take the root module, from which they get their own modules; neither uses anything
// the other registers, so their order is free.
void bind_loader_json(py::module_& root) {
  bind_json_elements_loader(root);
  bind_vantiro_json_loader(root);
}

}  // namespace sorvane::bindings
