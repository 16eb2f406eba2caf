// sorvane.platform.datastore: the result cache of pipelines and its cache keys.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "platform/datastore/cache_key.hpp"
#include "platform/datastore/hybrid_cache.hpp"

namespace sorvane::bindings {

namespace {

using platform::datastore::HybridCache;

void bind_datastore(py::module_& root) {
  py::module_ m = native_module(root, "platform.datastore");
  py::class_<HybridCache, std::shared_ptr<HybridCache>> cls(
      m, "HybridCache", py::is_final(),
      "A result cache: a bounded in-memory tier over an optional SQLite file (path=None keeps "
      "entries in memory only). `ttl` is in seconds.");
  cls.def(py::init([](py::object path, std::size_t memory_entries) {
            std::optional<std::filesystem::path> file;
            if (!path.is_none()) file = py::module_::import("os").attr("fspath")(path).cast<std::string>();
            py::gil_scoped_release release;
            return std::make_shared<HybridCache>(std::move(file), memory_entries);
          }),
          py::arg("path") = py::none(), py::arg("memory_entries") = 1024);
  cls.def(
      "retrieve",
      [](HybridCache& self, const std::string& key) -> py::object {
        std::optional<Json> value;
        {
          py::gil_scoped_release release;
          value = self.retrieve(key);
        }
        return value ? to_python(*value) : py::none();
      },
      py::arg("key"), "The value stored under the key (a new copy each time), or None.");
  cls.def(
      "store",
      [](HybridCache& self, const std::string& key, py::handle value, std::optional<std::int64_t> ttl) {
        const Json json = to_json(value);
        py::gil_scoped_release release;
        self.store(key, json, ttl);
      },
      py::arg("key"), py::arg("value"), py::arg("ttl") = py::none(),
      "Keeps a copy of the value under the key for `ttl` seconds (None: until replaced).");
  set_public_module(cls, "sorvane.platform.datastore");

  m.def("generate_cache_key", &platform::datastore::generate_cache_key, py::arg("source"), py::arg("prefix"),
        "The cache key of a source processed as the prefix describes.");
  set_public_module(m.attr("generate_cache_key"), "sorvane.platform.datastore");
}

}  // namespace

void bind_platform(py::module_& root) { bind_datastore(root); }

}  // namespace sorvane::bindings
