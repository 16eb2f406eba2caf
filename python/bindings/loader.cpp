// sorvane.loader: the loader contract, the loader helpers and the pipeline loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/argument_errors.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/records.hpp"
#include "platform/datastore/base_hybrid_cache.hpp"
#include "platform/datastore/hybrid_cache.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/cache_key_prefix.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pipeline_loader.hpp"

namespace sorvane::bindings {

namespace {

std::vector<std::string> expected_extensions(py::handle expected) {
  if (PyUnicode_Check(expected.ptr())) return {expected.cast<std::string>()};
  std::vector<std::string> out;
  for (py::handle item : expected) out.push_back(py::str(item).cast<std::string>());
  return out;
}

void bind_base_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.base_loader");
  py::class_<loader::BaseLoader, PyLoader<loader::BaseLoader>, std::shared_ptr<loader::BaseLoader>> cls(
      m, "BaseLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Abstract loader: `load` turns one source into an element list.");
  cls.def(py::init_alias<>());
  cls.def(
      "load", [](py::object, py::args, py::kwargs) { return py::none(); },
      "Loads the source into an element list; the base does nothing.");
  set_signature(cls.attr("load"), "load(self, source: str, loaded_elements: object = None, **kwargs) -> object");
  set_public_module(cls, "sorvane.loader.base_loader");
  enforce_abstract_methods(cls, {"load"});
}

void bind_loader_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.loader_utils");
  m.def(
      "check_file_extension",
      [](py::object source, py::object expected, const std::string& loader_name) {
        loader::validate_file_extension(path_to_bytes(py::str(source)), expected_extensions(expected),
                                        loader_name);
      },
      py::arg("source"), py::arg("expected_extensions"), py::arg("loader_name"),
      "Raises UnsupportedFileExtensionError when the source's extension is not expected.");
  m.def(
      "create_base_element_metadata",
      [](py::str source, py::str source_type) {
        const auto metadata = loader::create_base_element_metadata(path_to_bytes(source), text_to_utf8(source_type));
        return make_element_metadata(to_python(metadata.model_dump()));
      },
      py::arg("source"), py::arg("source_type"));
  m.def("trim_table_empty_cells", &loader::trim_table_empty_cells, py::arg("table"));
}

// A failure of a Python cache store, carrying the text of the Python error.
class CacheStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Python object with coroutine methods `retrieve(key)` and `store(key, value, ttl)` as the
// pipeline's cache. The coroutines run through the async-to-sync runner, so the cache works
// also when the calling thread is running an event loop.
class PythonCacheStore : public platform::datastore::BaseHybridCache {
 public:
  explicit PythonCacheStore(py::object store) : store_(std::move(store)) {}
  ~PythonCacheStore() override {
    py::gil_scoped_acquire gil;
    store_ = py::object();
  }

  std::optional<Json> retrieve(const std::string& key) override {
    py::gil_scoped_acquire gil;
    return guarded([&]() -> std::optional<Json> {
      py::object value = run(store_.attr("retrieve")(key));
      if (value.is_none()) return std::nullopt;
      HeldObjects::Pause plain;  // a cached result is plain data: anything else is no result
      return to_json(value);
    });
  }

  void store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl_seconds) override {
    py::gil_scoped_acquire gil;
    guarded([&] {
      py::object ttl = ttl_seconds ? py::object(py::int_(*ttl_seconds)) : py::object(py::none());
      run(store_.attr("store")(key, to_python(value), ttl));
    });
  }

 private:
  static py::object run(py::object coroutine) {
    return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(coroutine);
  }

  // Python errors become cache failures; interruptions (BaseException that is no Exception)
  // pass as such.
  template <class F>
  static auto guarded(F&& call) -> decltype(call()) {
    try {
      return call();
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) rethrow_python_error(error);
      throw CacheStoreError(py::str(error.value()).cast<std::string>());
    }
  }

  py::object store_;
};

// The pipeline as Python holds it: `loaders` is the very list that `load` runs (a loader the
// host appends to it or removes from it runs or stops running), and `cache_data_store` gives
// back the object given.
class PythonPipelineLoader : public loader::PipelineLoader {
 public:
  explicit PythonPipelineLoader(py::object store) : PipelineLoader(adapt(store)), store_object(std::move(store)) {}

  py::object store_object;
  py::object loader_objects = py::list();

 private:
  static std::shared_ptr<platform::datastore::BaseHybridCache> adapt(const py::object& store) {
    if (store.is_none()) return nullptr;
    if (py::isinstance<platform::datastore::HybridCache>(store))
      return store.cast<std::shared_ptr<platform::datastore::HybridCache>>();
    return std::make_shared<PythonCacheStore>(store);
  }
};

// The chain as `loaders` holds it now, each loader kept alive by the core while it runs.
std::vector<std::shared_ptr<loader::BaseLoader>> native_chain(PythonPipelineLoader& self) {
  std::vector<std::shared_ptr<loader::BaseLoader>> chain;
  for (py::handle loader : py::list(self.loader_objects)) {
    if (!py::isinstance<loader::BaseLoader>(loader))
      throw py::type_error("loaders holds a " + py::type::handle_of(loader).attr("__name__").cast<std::string>() +
                           ", not a BaseLoader");
    chain.push_back(hold_loader(py::reinterpret_borrow<py::object>(loader)));
  }
  return chain;
}

py::str decode(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (!str) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace

void bind_pipeline_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.pipeline_loader");
  py::class_<PythonPipelineLoader, std::shared_ptr<PythonPipelineLoader>> cls(
      m, "PipelineLoader",
      "Runs its loaders in the order added on one source, each given the previous result, and "
      "returns the last result; with a cache_data_store the result is cached.");
  cls.def(py::init<py::object>(), py::arg("cache_data_store") = py::none());
  cls.def(
      "add_loader",
      [](PythonPipelineLoader& self, py::object loader) {
        if (!py::isinstance<loader::BaseLoader>(loader))
          throw py::type_error("add_loader() needs a BaseLoader, not " +
                               py::type::handle_of(loader).attr("__name__").cast<std::string>());
        self.loader_objects.attr("append")(loader);
      },
      py::arg("loader"), "Appends a loader to the chain.");
  cls.def_readwrite("loaders", &PythonPipelineLoader::loader_objects, "The loaders of the chain, in the order they run.");
  cls.def_property_readonly(
      "cache_data_store", [](PythonPipelineLoader& self) { return self.store_object; }, "The result cache or None.");
  cls.def(
      "load",
      [](PythonPipelineLoader& self, py::object source, py::kwargs kwargs) {
        HeldObjects held;
        if (!PyUnicode_Check(source.ptr()))
          throw py::type_error("source must be str, not " +
                               py::type::handle_of(source).attr("__name__").cast<std::string>());
        const Json options = loader_options_to_json(kwargs);
        const std::string source_text = path_to_bytes(source);
        const auto chain = native_chain(self);
        Json result;
        LoaderOptionsScope scope(kwargs, options);
        {
          py::gil_scoped_release release;
          result = self.load(chain, source_text, options);
        }
        return to_python(result);
      },
      py::arg("source"), "Loads the source through the chain (or from the cache) into an element list.");
  cls.def(
      "_get_pipeline_loader_cache_key_prefix",
      [](PythonPipelineLoader& self, py::kwargs kwargs) {
        return decode(loader::cache_key_prefix(native_chain(self), options_to_json(kwargs)));
      },
      "The cache key prefix of the chain and the given options.");
  set_public_module(cls, "sorvane.loader.pipeline_loader");
}

void bind_loader(py::module_& root) {
  bind_base_loader(root);
  bind_loader_utils(root);
  bind_pipeline_loader(root);
}

}  // namespace sorvane::bindings
