// sorvane.tvr_router: the router contract and the downloader, loader and parser routers.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "common/argument_errors.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/tvr_router/base_tvr_router.hpp"
#include "sorvane/tvr_router/downloader_router.hpp"
#include "sorvane/tvr_router/loader_router.hpp"
#include "sorvane/tvr_router/parser_router.hpp"
#include "sorvane/tvr_router/source_tests.hpp"

namespace sorvane::bindings {

namespace py = pybind11;
using tvr_router::BaseTVRRouter;
using tvr_router::DownloaderRouter;
using tvr_router::LoaderRouter;
using tvr_router::ParserRouter;

namespace {

// Python subclasses of the contract answer through their own `route`; the native entry point is
// never reached for them.
class PyRouter : public BaseTVRRouter {
 public:
  Json route(const Json&, const Json&, const platform::logging::Logger&) const override {
    throw NotImplementedError("route");
  }
};

// Routers log under the name of the instance's own class, so a subclass logs under its name.
platform::logging::Logger logger_of(py::handle self) {
  return platform::logging::LoggerManager().get_logger(py::str(py::type::of(self).attr("__name__")));
}

void require_text(py::handle source) {
  if (!py::isinstance<py::str>(source))
    throw py::type_error("the source must be a str, not " +
                         std::string(py::str(py::type::of(source).attr("__name__"))));
}

// {key: member} with the member of the router's string enumeration.
py::dict as_result(const Json& result, const char* enum_module, const char* enum_name) {
  py::object enum_class = py::module_::import(enum_module).attr(enum_name);
  py::dict out;
  for (const auto& [key, value] : result.items()) out[py::str(key)] = enum_class(py::str(value.get<std::string>()));
  return out;
}

Json run_route(const BaseTVRRouter& router, py::handle self, const Json& source, const Json& options) {
  const auto logger = logger_of(self);
  py::gil_scoped_release release;
  return router.route(source, options, logger);
}

void add_logger_property(py::handle cls) {
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr("logger") = property(py::cpp_function([](py::handle self) {
    return py::module_::import("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
  }));
}

}  // namespace

void bind_tvr_router(py::module_& root) {
  py::class_<BaseTVRRouter, PyRouter, std::shared_ptr<BaseTVRRouter>> base(
      native_module(root, "tvr_router.base_tvr_router"), "BaseTVRRouter", py::dynamic_attr(),
      py::metaclass(native_base_metaclass()), "Base class for routing in document processing.");
  {
    base.def(py::init_alias<>());
    base.def(
        "route", [](py::object, py::args, py::kwargs) { return py::none(); },
        "Routes the input into different processing pipelines based on certain criteria.");
    set_public_module(base, "sorvane.tvr_router.base_tvr_router");
    enforce_abstract_methods(base, {"route"});
  }
  {
    py::module_ m = native_module(root, "tvr_router.downloader_router");
    py::class_<DownloaderRouter, BaseTVRRouter, std::shared_ptr<DownloaderRouter>> cls(
        m, "DownloaderRouter", py::dynamic_attr(),
        "Names the kind of downloader a source text needs; unknown web addresses are probed with HEAD.");
    cls.def(py::init<>());
    cls.def(
        "route",
        [](const DownloaderRouter& self, py::handle source, py::args, py::kwargs kwargs) {
          require_text(source);
          Json options = Json::object();
          for (const char* name : {"input_type", "ca_certs_path"})
            if (kwargs.contains(name) && py::isinstance<py::str>(kwargs[name]))
              options[name] = path_to_bytes(kwargs[name]);
          const Json result = run_route(self, py::cast(&self), path_to_bytes(source), options);
          return as_result(result, "sorvane._native.model.downloader_type", "DownloaderType");
        },
        py::arg("source"),
        "{\"downloader_type\": DownloaderType} for the source; reads the options input_type and ca_certs_path.");
    set_signature(cls.attr("route"), "route(self, source: str, *args, **kwargs) -> dict");
    cls.def_static("_is_youtube_url", [](const std::string& source) { return DownloaderRouter::is_youtube_url(source); },
                   py::arg("source"));
    cls.def_static("_is_google_drive_url",
                   [](const std::string& source) { return DownloaderRouter::is_google_drive_url(source); },
                   py::arg("source"));
    cls.def(
        "_is_direct_file_url",
        [](const DownloaderRouter& self, const std::string& source, std::optional<std::string> ca_certs_path) {
          const auto logger = logger_of(py::cast(&self));
          py::gil_scoped_release release;
          return self.is_direct_file_url(source, ca_certs_path.value_or(""), logger);
        },
        py::arg("source"), py::arg("ca_certs_path") = py::none());
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.downloader_router");
    m.attr("_HEAD_REQUEST_TIMEOUT") = tvr_router::HEAD_REQUEST_TIMEOUT;
  }
  {
    py::module_ m = native_module(root, "tvr_router.loader_router");
    py::class_<LoaderRouter, BaseTVRRouter, std::shared_ptr<LoaderRouter>> cls(
        m, "LoaderRouter", py::dynamic_attr(),
        "Names the loader family of a local file by its extension, its JSON content and content detectors.");
    cls.def(py::init<>());
    cls.def(
        "route",
        [](const LoaderRouter& self, py::handle source, py::args, py::kwargs) {
          require_text(source);
          const Json result = run_route(self, py::cast(&self), path_to_bytes(source), Json::object());
          return as_result(result, "sorvane._native.model.loader_type", "LoaderType");
        },
        py::arg("source"), "{\"loader_type\": LoaderType} for the source.");
    set_signature(cls.attr("route"), "route(self, source: str, *args, **kwargs) -> dict");
    cls.def(
        "is_html_from_json",
        [](const LoaderRouter& self, const std::string& source) {
          py::gil_scoped_release release;
          return self.is_html_from_json(source);
        },
        py::arg("source"), "Check if the source file contains valid HTML metadata.");
    cls.def_static("_is_youtube_url", [](const std::string& source) { return tvr_router::is_youtube_url(source); },
                   py::arg("source"));
    cls.def_property_readonly(
        "extension_mapping",
        [](const LoaderRouter&) {
          py::object loader_type = py::module_::import("sorvane._native.model.loader_type").attr("LoaderType");
          py::dict mapping;
          for (const auto& [extension, kind] : LoaderRouter::extension_mapping())
            mapping[py::str(extension)] = loader_type(py::str(std::string(model::text_of(kind))));
          return mapping;
        },
        "The extensions that name a loader family by themselves.");
    cls.def_property_readonly(
        "txt_loader", [](const LoaderRouter& self) { return &self.txt_loader(); }, py::return_value_policy::reference_internal,
        "The text loader whose text test the router uses.");
    cls.def_property_readonly(
        "image_loader", [](const LoaderRouter& self) { return &self.image_loader(); },
        py::return_value_policy::reference_internal, "The image loader whose image test the router uses.");
    const auto file_test = [](bool (LoaderRouter::*test)(const std::string&) const) {
      return [test](const LoaderRouter& self, const std::string& source) {
        py::gil_scoped_release release;
        return (self.*test)(source);
      };
    };
    cls.def("_is_google_docs_json", file_test(&LoaderRouter::is_google_docs_json_file), py::arg("source"));
    cls.def("_is_json_elements", file_test(&LoaderRouter::is_json_elements_file), py::arg("source"));
    cls.def(
        "_determine_loader_type",
        [](const LoaderRouter& self, const std::string& source) {
          model::LoaderType kind;
          {
            py::gil_scoped_release release;
            kind = self.determine_loader_type(source);
          }
          return py::module_::import("sorvane._native.model.loader_type")
              .attr("LoaderType")(py::str(std::string(model::text_of(kind))));
        },
        py::arg("source"));
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.loader_router");
  }
  {
    py::module_ m = native_module(root, "tvr_router.parser_router");
    py::class_<ParserRouter, BaseTVRRouter, std::shared_ptr<ParserRouter>> cls(
        m, "ParserRouter", py::dynamic_attr(),
        "Names the parser family of an element list (a JSON file path or a list) from its first element.");
    cls.def(py::init<>());
    cls.def(
        "route",
        [](const ParserRouter& self, py::handle source, py::args, py::kwargs) {
          HeldObjects held;
          Json source_json;
          if (py::isinstance<py::str>(source)) {
            source_json = path_to_bytes(source);
          } else {
            // Only plain data (lists, dicts, texts, numbers) is an element list; anything else
            // is an invalid structure, never an error.
            try {
              // Element records convert to JSON too, but only dictionaries are element data.
              if (py::isinstance<py::list>(source) || py::isinstance<py::tuple>(source))
                for (py::handle item : source)
                  if (!py::isinstance<py::dict>(item))
                    throw TypeError("an element must be a mapping, not " +
                                    std::string(py::str(py::type::of(item).attr("__name__"))));
              source_json = to_json(source);
            } catch (py::error_already_set& error) {
              return as_result(ParserRouter::invalid_structure(error.what(), logger_of(py::cast(&self))),
                               "sorvane._native.model.parser_type", "ParserType");
            } catch (const std::exception& error) {
              return as_result(ParserRouter::invalid_structure(error.what(), logger_of(py::cast(&self))),
                               "sorvane._native.model.parser_type", "ParserType");
            }
          }
          const Json result = run_route(self, py::cast(&self), source_json, Json::object());
          return as_result(result, "sorvane._native.model.parser_type", "ParserType");
        },
        py::arg("source"), "{\"parser_type\": ParserType} for the element list.");
    set_signature(cls.attr("route"), "route(self, source: Union[str, list], *args, **kwargs) -> dict");
    cls.def_property_readonly("source_type_to_parser_type", [](const ParserRouter& self) {
      py::object enum_class = py::module_::import("sorvane._native.model.parser_type").attr("ParserType");
      py::dict out;
      for (const auto& [key, value] : self.source_type_to_parser_type())
        out[py::str(key)] = enum_class(py::str(std::string(model::text_of(value))));
      return out;
    });
    add_logger_property(cls);
    set_public_module(cls, "sorvane.tvr_router.parser_router");
  }
}

}  // namespace sorvane::bindings
