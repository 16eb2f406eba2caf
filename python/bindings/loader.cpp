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
#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_pipeline_host.hpp"
#include "common/python_steps.hpp"
#include "common/records.hpp"
#include "common/logger_property.hpp"
#include "common/stable_value_adapter.hpp"
#include "platform/datastore/base_hybrid_cache.hpp"
#include "platform/datastore/hybrid_cache.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/cache_key_prefix.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pipeline_loader.hpp"
#include "sorvane/model/element_list.hpp"
#include "sorvane/model/pipeline_member.hpp"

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
  declare_constructor(cls, {}, [] { return new PyLoader<loader::BaseLoader>(); });
  declare_method(
      cls, "load", {extra_positional("args"), extra_keywords("kwargs")},
      [](py::object, py::args, py::kwargs) { return py::none(); },
      Shown{"load(self, source: Union[str, bytes, os.PathLike], loaded_elements: object = None, **kwargs) -> object"},
      "Loads the source into an element list; the base does nothing.");
  set_public_module(cls, "sorvane.loader.base_loader");
  enforce_abstract_methods(cls, {"load"});
  bind_load_step(cls);
}

void bind_loader_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.loader_utils");
  declare_function(
      m, "check_file_extension", {parameter("source"), parameter("expected_extensions"), parameter("loader_name")},
      [](py::object source, py::object expected, std::string loader_name) {
        // Anything else is checked as its text, which names no file of an expected kind.
        const std::string path = PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()) || is_path_object(source)
                                     ? path_from_python(source, "source")
                                     : path_from_python(py::str(source), "source");
        loader::validate_file_extension(path, expected_extensions(expected), loader_name);
      },
      "Raises UnsupportedFileExtensionError when the source's extension is not expected.");
  declare_function(m, "create_base_element_metadata", {parameter("source"), parameter("source_type")},
                   [](PathArgument source, py::str source_type) {
                     const auto metadata = loader::create_base_element_metadata(path_from_python(source, "source"),
                                                                                text_to_utf8(source_type));
                     return make_element_metadata(to_python(metadata.model_dump()));
                   });
  declare_function(m, "trim_table_empty_cells", {parameter("table")},
                   [](loader::Table table) { return loader::trim_table_empty_cells(table); });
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
    GilAcquire gil;
    store_ = py::object();
  }

  std::optional<Json> retrieve(const std::string& key) override {
    GilAcquire gil;
    return guarded([&]() -> std::optional<Json> {
      py::object value = run(store_.attr("retrieve")(key));
      if (value.is_none()) return std::nullopt;
      HeldObjects::Pause plain;  // a cached result is plain data: anything else is no result
      return to_json(value);
    });
  }

  void store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl_seconds) override {
    store_given_ttl(key, value, ttl_seconds ? Json(*ttl_seconds) : Json());
  }

  // The caller's `ttl` reaches the store as the caller gave it, whatever its type.
  void check_ttl(const Json& /*ttl*/) const override {}
  void store_given_ttl(const std::string& key, const Json& value, const Json& ttl) override {
    GilAcquire gil;
    guarded([&] { run(store_.attr("store")(key, to_python(value), to_python(ttl))); });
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
      throw CacheStoreError(text_to_utf8(py::str(error.value())));
    }
  }

  py::object store_;
};

// An identity set kept in a Python set of id() numbers: the set a caller passed, or the one
// an overriding step receives, grows as the walk meets containers and objects.
class PythonVisitedSet : public loader::VisitedSet {
 public:
  explicit PythonVisitedSet(py::set ids) : ids_(std::move(ids)) {}
  ~PythonVisitedSet() override {
    GilAcquire gil;
    py::set released = std::move(ids_);  // let go of the set while the GIL is held
  }
  const py::set& ids() const { return ids_; }

 protected:
  bool contains_identity(std::uintptr_t identity) const override {
    GilAcquire gil;
    const int found = PySet_Contains(ids_.ptr(), py::int_(identity).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
  }
  bool add_identity(std::uintptr_t identity) override {
    GilAcquire gil;
    py::int_ id(identity);
    const int found = PySet_Contains(ids_.ptr(), id.ptr());
    if (found < 0 || (found == 0 && PySet_Add(ids_.ptr(), id.ptr()) < 0)) throw py::error_already_set();
    return found == 0;
  }

 private:
  py::set ids_;
};

// The pipeline as Python holds it: `loaders` is the very list that `load` runs (a loader the
// host appends to it or removes from it runs or stops running), and `cache_data_store` gives
// back the object given. A subclass that replaces a step of the key walk or the prefix itself
// is asked wherever the pipeline takes that step.
class PythonPipelineLoader : public loader::PipelineLoader {
 public:
  // A store written in Python keeps the very list the caller gets; ours keeps the elements.
  explicit PythonPipelineLoader(py::object store)
      : PipelineLoader(adapt(store), is_native_store(store) ? StoredForm::Elements : StoredForm::HostList),
        store_object(std::move(store)) {}
  ~PythonPipelineLoader() override {
    GilAcquire gil;
    store_object = py::object();
    loader_objects = py::object();
  }
  using Step = loader::PipelineLoaderStep;

  py::object store_object;
  py::object loader_objects = py::list();

  std::string loader_identifier(const loader::BaseLoader& loader) const override {
    return steps_.call(
        this, Step::kGetLoaderIdentifier, [&](StepMethod& method) { return text_of(method(loader_object(loader))); },
        [&] { return PipelineLoader::loader_identifier(loader); });
  }

  std::string stable_value_identifier(const loader::StableValuePtr& value, loader::VisitedSet& visited) const override {
    return steps_.call(
        this, Step::kGetStableValueIdentifier,
        [&](StepMethod& method) { return text_of(method(python_object_of(*value), python_ids(visited))); },
        [&] { return PipelineLoader::stable_value_identifier(value, visited); });
  }

  std::string object_stable_attributes(const loader::StableValuePtr& object, loader::VisitedSet& visited) const override {
    return steps_.call(
        this, Step::kGetObjectStableAttributes,
        [&](StepMethod& method) { return text_of(method(python_object_of(*object), python_ids(visited))); },
        [&] { return PipelineLoader::object_stable_attributes(object, visited); });
  }

  std::unique_ptr<loader::VisitedSet> new_visited_set() const override {
    // A replaced step is shown the identities as a Python set; the native walk keeps its own.
    if (steps_.replaced(this, Step::kGetStableValueIdentifier) || steps_.replaced(this, Step::kGetObjectStableAttributes)) {
      GilAcquire gil;
      return std::make_unique<PythonVisitedSet>(py::set());
    }
    return PipelineLoader::new_visited_set();
  }

  std::string cache_key_prefix_of(const std::vector<std::shared_ptr<loader::BaseLoader>>& chain,
                                  const loader::OptionValues& options) const override {
    return steps_.call(
        this, Step::kGetCacheKeyPrefix,
        [&](StepMethod& method) {
          py::dict kwargs;
          for (const auto& [name, value] : options) kwargs[utf8_to_text(name)] = python_object_of(*value);
          return text_of(method(**kwargs));
        },
        [&] { return PipelineLoader::cache_key_prefix_of(chain, options); });
  }

 private:
  static bool is_native_store(const py::object& store) {
    return py::isinstance<platform::datastore::HybridCache>(store);
  }
  static std::shared_ptr<platform::datastore::BaseHybridCache> adapt(const py::object& store) {
    if (store.is_none()) return nullptr;
    if (is_native_store(store)) return store.cast<std::shared_ptr<platform::datastore::HybridCache>>();
    refuse_without_method(store, "cache_data_store", "retrieve");
    refuse_without_method(store, "cache_data_store", "store");
    return std::make_shared<PythonCacheStore>(store);
  }

  // The answer of a replaced step: it enters the key as text.
  static std::string text_of(const StepResult& answer) { return StepValue<std::string>::from_python(answer); }

  static py::object loader_object(const loader::BaseLoader& loader) {
    return py::cast(&loader, py::return_value_policy::reference);
  }

  static py::object python_ids(loader::VisitedSet& visited) {
    if (auto* python = dynamic_cast<PythonVisitedSet*>(&visited)) return python->ids();
    return py::set();
  }

  mutable PythonSteps<Step> steps_;
};

// The chain as `members` holds it, each loader kept alive by the core while it runs.
std::vector<std::shared_ptr<loader::BaseLoader>> native_chain(const py::list& members) {
  std::vector<std::shared_ptr<loader::BaseLoader>> chain;
  for (py::handle loader : members) {
    if (!py::isinstance<loader::BaseLoader>(loader))
      throw py::type_error("loaders holds a " + py::type::handle_of(loader).attr("__name__").cast<std::string>() +
                           ", not a BaseLoader");
    chain.push_back(hold_loader(py::reinterpret_borrow<py::object>(loader)));
  }
  return chain;
}

// A loader of the chain as the host calls it: its own `load`, given the source as the caller gave
// it, the previous result as it came and the caller's options.
class PythonLoaderMember : public model::HostMember {
 public:
  PythonLoaderMember(py::object loader, py::object source, py::dict options)
      : loader_(std::move(loader)), source_(std::move(source)), options_(std::move(options)) {}
  ~PythonLoaderMember() override {
    GilAcquire gil;
    loader_ = source_ = options_ = py::object();
  }

  std::unique_ptr<model::HostElementList> run(const model::HostElementList& elements) override {
    GilAcquire gil;
    py::dict call_options = py::reinterpret_steal<py::dict>(PyDict_Copy(options_.ptr()));
    if (!call_options) throw py::error_already_set();
    call_options["source"] = source_;
    call_options["loaded_elements"] = PythonHostList::of(elements);
    return std::make_unique<PythonHostList>(loader_.attr("load")(**call_options));
  }

 private:
  py::object loader_, source_, options_;
};

// The chain of a load call: each loader both as ours and as the host calls it; the core
// chooses which runs.
std::vector<loader::LoaderMember> pipeline_members(const py::list& members, const py::object& source,
                                                   const py::kwargs& kwargs) {
  const auto chain = native_chain(members);
  std::vector<loader::LoaderMember> out;
  out.reserve(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    py::object loader = members[i];
    // An instance given its own `load` is called as Python calls it.
    const bool replaced = load_replaced(*chain[i]) || own_attribute(loader, "load");
    out.push_back({chain[i], std::make_shared<PythonLoaderMember>(std::move(loader), source, kwargs), replaced});
  }
  return out;
}

// The named options as the caller gave them: the prefix is made of these, not of their JSON form.
loader::OptionValues option_values(const py::kwargs& kwargs) {
  loader::OptionValues out;
  for (auto [name, value] : kwargs) out.emplace_back(text_to_utf8(name), python_stable_value(value));
  return out;
}

py::set visited_ids(py::handle visited) {
  if (!PySet_Check(visited.ptr()))
    throw py::type_error("visited must be a set of id() numbers, not " +
                         py::type::handle_of(visited).attr("__name__").cast<std::string>());
  return py::reinterpret_borrow<py::set>(visited);
}

const loader::BaseLoader& loader_argument(py::handle loader) {
  if (!py::isinstance<loader::BaseLoader>(loader))
    throw py::type_error("loader must be a BaseLoader, not " +
                         py::type::handle_of(loader).attr("__name__").cast<std::string>());
  return loader.cast<const loader::BaseLoader&>();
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
  declare_constructor(cls,
                      {parameter("cache_data_store", py::none())
                           .means("the cache that keeps each result under its source and options; None: no cache")},
                      [](py::object store) { return new PythonPipelineLoader(std::move(store)); });
  declare_method(
      cls, "add_loader", {parameter("loader")},
      [](py::object self, py::object loader) {
        auto& pipeline = self.cast<PythonPipelineLoader&>();
        if (!py::isinstance<loader::BaseLoader>(loader))
          throw py::type_error("add_loader() needs a BaseLoader, not " +
                               py::type::handle_of(loader).attr("__name__").cast<std::string>());
        pipeline.loader_objects.attr("append")(loader);
      },
      "Appends a loader to the chain.");
  declare_readwrite(cls, "loaders", &PythonPipelineLoader::loader_objects, "The loaders of the chain, in the order they run.");
  declare_readonly_property(
      cls, "cache_data_store", [](const PythonPipelineLoader& self) { return self.store_object; }, "The result cache or None.");
  add_class_logger_property(cls);
  // The result is the last loader's list as that loader gave it.
  declare_method(
      cls, "load", {parameter("source"), extra_keywords("kwargs")},
      [](py::object self_object, py::object source, py::kwargs kwargs) -> py::object {
        auto& self = self_object.cast<PythonPipelineLoader&>();
        HeldObjects held;
        const std::string source_text = path_from_python(source, "source");
        const Json options = loader_options_to_json(kwargs);
        const loader::OptionValues values = option_values(kwargs);
        // The chain as the list stands when the run starts.
        const py::list members(self.loader_objects);
        const auto chain_members = pipeline_members(members, source, kwargs);
        const platform::logging::Logger logger(class_logger_name(self_object));
        const std::string operation = type_name_of(self_object) + ".load()";
        const loader::PipelineLoader::Request request{source_text, call_options(options, kwargs), values, logger,
                                                      !PyUnicode_Check(source.ptr()), operation};
        return naming_memory_errors(operation, source, [&]() -> py::object {
          PythonHostSink host;
          model::ElementList result;
          {
            GilRelease release;
            result = self.load(chain_members, request, &host);
          }
          return python_result(std::move(result));
        });
      },
      Shown{"load(self, source: object, **kwargs) -> list"},
      "Loads the source through the chain (or from the cache) into an element list. Every option goes\n"
      "unchanged to every loader.\n"
      "\n"
      "Options:\n"
      "    ttl = None\n"
      "        how long the cache keeps this result, in seconds; None: as long as the cache keeps entries\n");
  declare_method(
      cls, "_get_pipeline_loader_cache_key_prefix", {extra_keywords("kwargs")},
      [](py::object self, py::kwargs kwargs) {
        auto& pipeline = self.cast<PythonPipelineLoader&>();
        return decode(pipeline.PipelineLoader::cache_key_prefix_of(native_chain(py::list(pipeline.loader_objects)),
                                                                   option_values(kwargs)));
      },
      "The cache key prefix of the chain and the given options.");
  declare_method(
      cls, "_get_loader_identifier", {parameter("loader")},
      [](py::object self, py::handle loader) {
        return decode(loader::loader_identifier(self.cast<PythonPipelineLoader&>(), loader_argument(loader)));
      },
      "The loader's fields (all but its logger) as a map literal ordered by field name.");
  declare_method(
      cls, "_get_stable_value_identifier", {parameter("value"), parameter("visited")},
      [](py::object self, py::handle value, py::handle visited) {
        auto& pipeline = self.cast<PythonPipelineLoader&>();
        PythonVisitedSet ids(visited_ids(visited));
        return decode(loader::stable_value_identifier(pipeline, python_stable_value(value), ids));
      },
      "The deterministic text of one setting value; `visited` (a set of id() numbers) gains the "
      "containers and objects met.");
  declare_method(
      cls, "_get_object_stable_attributes", {parameter("obj"), parameter("visited")},
      [](py::object self, py::handle obj, py::handle visited) {
        auto& pipeline = self.cast<PythonPipelineLoader&>();
        PythonVisitedSet ids(visited_ids(visited));
        return decode(loader::object_stable_attributes(pipeline, python_stable_value(obj), ids));
      },
      "name=identifier of an object's public fields, else its text form when that shows no address; "
      "'' when it has no attribute map.");
  declare_replaceable_steps<loader::PipelineLoaderStep>(cls);
  set_public_module(cls, "sorvane.loader.pipeline_loader");
}

void bind_loader(py::module_& root) {
  bind_base_loader(root);
  bind_loader_utils(root);
  bind_pipeline_loader(root);
}

}  // namespace sorvane::bindings
