// sorvane.indexer: the indexer contracts, the vector-database indexer with its data store
// factory and configuration keys, the knowledge-graph schema check and the graph RAG indexer.
//
// The indexers drive host objects (stores and models, native or written in Python, whose
// operations may be coroutines), so their classes are Python classes whose methods are C++
// functions; the name checks, the schema rules and the paging arithmetic live in the core.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/argument_errors.hpp"
#include "common/errors.hpp"
#include "common/index_signatures.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/saturated_int.hpp"
#include "platform/progress/progress_line.hpp"
#include "platform_stores.hpp"
#include "base/errors.hpp"
#include "sorvane/indexer/graph/utils/schema_validator.hpp"
#include "sorvane/indexer/vector/utils/vector_db_utils.hpp"
#include "sorvane/indexer/vector/vector_paging.hpp"

namespace sorvane::bindings {

void bind_graph_indexer(py::module_& root);

namespace {

namespace vdb = indexer::vector::utils;

py::object builtins(const char* name) { return py::module_::import("builtins").attr(name); }
py::object staticmethod(py::cpp_function function) { return builtins("staticmethod")(function); }
py::object python_logger(const std::string& name) { return py::module_::import("logging").attr("getLogger")(name); }
std::string type_name(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }
bool truthy(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

// The Python exception being handled, inside a catch block; interruptions are rethrown.
py::object current_exception() {
  try {
    throw;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return error.value();
  } catch (const Interruption&) {
    throw;
  } catch (...) {
    return python_exception(std::current_exception());
  }
}

std::string text_of(py::handle exception) { return py::str(exception).cast<std::string>(); }

// --- the contracts -------------------------------------------------------------------------

constexpr const char* kIndexOperations[] = {"index_file_chunks", "get_file_chunks", "delete_file_chunks",
                                            "index_chunks",      "index_chunk",     "get_chunk",
                                            "update_chunk",      "update_chunk_metadata", "delete_chunk"};

// Refuses to build a class that leaves an abstract operation of one of its bases without an
// override, with the host's own wording.
py::object checked_new(py::handle cls, py::args, py::kwargs) {
  std::vector<std::pair<std::string, py::object>> abstract;
  py::list mro(cls.attr("__mro__"));
  for (size_t i = mro.size(); i-- > 0;) {
    py::dict own(mro[i].attr("__dict__"));
    if (!own.contains("_abstract_operations")) continue;
    for (auto name : own["_abstract_operations"]) abstract.emplace_back(py::str(name), mro[i]);
  }
  std::vector<std::string> missing;
  for (const auto& [name, declarer] : abstract) {
    for (py::handle klass : mro) {
      if (py::dict(klass.attr("__dict__")).contains(name.c_str())) {
        if (klass.is(declarer)) missing.push_back(name);
        break;
      }
    }
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string message = "Can't instantiate abstract class " + cls.attr("__name__").cast<std::string>() +
                          " with abstract method" + (missing.size() > 1 ? "s " : " ");
    for (size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
    throw py::type_error(message);
  }
  return builtins("object").attr("__new__")(cls);
}

py::object nothing(py::args, py::kwargs) { return py::none(); }

py::object bind_base_indexer(py::module_& root) {
  py::module_ m = native_module(root, "indexer.base_indexer");
  py::dict ns;
  ns["__doc__"] = "The nine chunk operations every indexer gives.";
  ns["__new__"] = staticmethod(py::cpp_function(&checked_new, py::name("__new__")));
  py::list names;
  for (const char* name : kIndexOperations) names.append(name);
  ns["_abstract_operations"] = py::tuple(names);
  // The bases' own operations do nothing and answer None.
  for (const char* name : kIndexOperations) {
    ns[name] = method(py::cpp_function(&nothing, py::name(name)));
    set_signature(ns[name], index_operation_signature(name));
  }
  py::object cls = make_class("BaseIndexer", py::make_tuple(), ns, "sorvane.indexer.base_indexer");
  m.attr("BaseIndexer") = cls;
  return cls;
}

void bind_graph_rag_base(py::module_& root, py::object base_indexer) {
  py::module_ m = native_module(root, "indexer.graph.graph_rag_indexer");
  py::dict ns;
  ns["__doc__"] = "An indexer that builds a knowledge graph from the chunks; adds resolve_entities().";
  ns["_abstract_operations"] = py::make_tuple("resolve_entities");
  ns["resolve_entities"] = method(py::cpp_function(
      [](py::handle) {
        PyErr_SetNone(PyExc_NotImplementedError);
        throw py::error_already_set();
      },
      py::name("resolve_entities")));
  m.attr("BaseGraphRAGIndexer") =
      make_class("BaseGraphRAGIndexer", py::make_tuple(base_indexer), ns, "sorvane.indexer.graph.graph_rag_indexer");
}

// --- knowledge-graph schema check ------------------------------------------------------------

std::optional<std::vector<std::string>> name_list(py::handle value) {
  if (value.is_none()) return std::nullopt;
  std::vector<std::string> names;
  // Only texts can equal a schema name; other items never match.
  for (auto item : value)
    if (py::isinstance<py::str>(item)) names.push_back(item.cast<std::string>());
  return names;
}

void validate_kg_schema(py::handle schema, py::handle allowed_entity_types, py::handle allowed_relation_types) {
  indexer::graph::utils::KgSchema described;
  described.is_dictionary = py::isinstance<py::dict>(schema);
  if (described.is_dictionary) {
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(schema)) {
      indexer::graph::utils::SchemaEntry entry;
      entry.key_is_text = py::isinstance<py::str>(key);
      if (entry.key_is_text) entry.key = key.cast<std::string>();
      entry.value_is_list = py::isinstance<py::list>(value);
      entry.value_type_name = type_name(value);
      if (entry.value_is_list) {
        for (auto item : value) {
          indexer::graph::utils::SchemaRelation relation;
          relation.is_text = py::isinstance<py::str>(item);
          if (relation.is_text) relation.text = item.cast<std::string>();
          relation.type_name = type_name(item);
          entry.relations.push_back(std::move(relation));
        }
      }
      described.entries.push_back(std::move(entry));
      // A fault ends the walk: later entries are never looked at.
      const auto& last = described.entries.back();
      bool fault = !last.key_is_text || !last.value_is_list;
      for (const auto& relation : last.relations) fault = fault || !relation.is_text;
      if (fault) break;
    }
  }
  indexer::graph::utils::validate_kg_schema(described, name_list(allowed_entity_types),
                                            name_list(allowed_relation_types));
}

void bind_schema_validator(py::module_& root) {
  py::module_ m = native_module(root, "indexer.graph.utils.schema_validator");
  m.def("validate_kg_schema", &validate_kg_schema, py::arg("kg_validation_schema"),
        py::arg("allowed_entity_types") = py::none(), py::arg("allowed_relation_types") = py::none(),
        "Checks an entity-to-relations schema, and optionally its names against allowed lists; raises at the "
        "first fault.");
  set_public_module(m.attr("validate_kg_schema"), "sorvane.indexer.graph.utils.schema_validator");
}

// --- configuration keys ----------------------------------------------------------------------

// A frozenset filled while it is new (the C API allows adding to a frozenset no one else holds).
py::object frozenset_of_pairs(const std::vector<py::object>& pairs) {
  py::object out = py::reinterpret_steal<py::object>(PyFrozenSet_New(nullptr));
  if (!out) throw py::error_already_set();
  for (const auto& pair : pairs)
    if (PySet_Add(out.ptr(), pair.ptr()) != 0) throw py::error_already_set();  // unhashable: TypeError
  return out;
}

// Configurations are small, so the walks recurse, but only as deep as a value may nest at the
// boundary; past that a value that holds itself is named a cycle and any other one too deep.
class NestingGuard {
 public:
  NestingGuard(std::vector<PyObject*>& path, py::handle value) : path_(path) {
    if (path_.size() >= MAX_CONVERSION_DEPTH) {
      if (std::find(path_.begin(), path_.end(), value.ptr()) != path_.end())
        throw ValueError("Circular reference detected");
      throw ValueError("configuration nested too deep: more than " + std::to_string(MAX_CONVERSION_DEPTH) +
                       " levels");
    }
    path_.push_back(value.ptr());
  }
  ~NestingGuard() { path_.pop_back(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  std::vector<PyObject*>& path_;
};

py::object freeze(py::handle value, std::vector<PyObject*>& path) {
  if (py::isinstance<py::dict>(value)) {
    NestingGuard guard(path, value);
    py::dict dict = py::reinterpret_borrow<py::dict>(value);
    bool all_text = true;
    for (auto item : dict) all_text = all_text && PyUnicode_CheckExact(item.first.ptr());
    std::vector<py::object> pairs;
    pairs.reserve(dict.size());
    if (all_text) {
      // The pairs form an unordered set, so the order they are made in is only visible through
      // the sort's refusal of keys that cannot be compared; text keys always can.
      for (auto [key, item] : dict) pairs.push_back(py::make_tuple(key, freeze(item, path)));
    } else {
      py::list keys = builtins("sorted")(dict);  // keys that cannot be ordered raise TypeError
      for (auto key : keys) pairs.push_back(py::make_tuple(key, freeze(dict[key], path)));
    }
    return frozenset_of_pairs(pairs);
  }
  if (py::isinstance<py::list>(value)) {
    NestingGuard guard(path, value);
    py::list list = py::reinterpret_borrow<py::list>(value);
    py::tuple items(list.size());
    for (size_t i = 0; i < list.size(); ++i) items[i] = freeze(list[i], path);
    return items;
  }
  return py::reinterpret_borrow<py::object>(value);
}

py::object freeze(py::handle value) {
  std::vector<PyObject*> path;
  return freeze(value, path);
}

py::object thaw(py::handle value, std::vector<PyObject*>& path) {
  if (PyFrozenSet_Check(value.ptr())) {
    NestingGuard guard(path, value);
    py::dict out;
    for (auto element : value) {
      py::list parts(builtins("list")(element));
      if (parts.size() != 2)
        throw py::value_error(parts.size() < 2 ? "not enough values to unpack (expected 2, got " +
                                                     std::to_string(parts.size()) + ")"
                                               : "too many values to unpack (expected 2)");
      out[parts[0]] = thaw(parts[1], path);
    }
    return out;
  }
  if (PyTuple_Check(value.ptr())) {
    NestingGuard guard(path, value);
    py::list items;
    for (auto item : value) items.append(thaw(item, path));
    return items;
  }
  return py::reinterpret_borrow<py::object>(value);
}

py::object thaw(py::handle value) {
  std::vector<PyObject*> path;
  return thaw(value, path);
}

// --- data store factory ------------------------------------------------------------------------

vdb::ParameterList parameter_list(py::handle signature) {
  vdb::ParameterList list;
  py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
  for (auto parameter : signature.attr("parameters").attr("values")()) {
    vdb::Parameter item;
    item.name = parameter.attr("name").cast<std::string>();
    item.kind = static_cast<vdb::ParameterKind>(parameter.attr("kind").cast<int>());
    item.has_default = !py::object(parameter.attr("default")).is(empty);
    list.push_back(std::move(item));
  }
  return list;
}

bool is_class(py::handle target) { return PyType_Check(target.ptr()); }
bool is_bound(py::handle target) {
  return py::module_::import("inspect").attr("ismethod")(target).cast<bool>() ||
         (PyCFunction_Check(target.ptr()) && PyCFunction_GET_SELF(target.ptr()) != nullptr &&
          !PyModule_Check(PyCFunction_GET_SELF(target.ptr())));
}

vdb::NameSet keys_of(py::handle mapping) {
  vdb::NameSet names;
  for (auto key : mapping) {
    const std::string name = py::str(key);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

py::set to_set(const vdb::NameSet& names) {
  py::set out;
  for (const auto& name : names) out.add(py::str(name));
  return out;
}

py::object factory_logger() { return python_logger("sorvane.indexer.vector.utils.vector_db_utils"); }

py::tuple analyze_signature(py::handle method) {
  const auto analysis = vdb::analyze_signature(parameter_list(declared_signature(method)));
  return py::make_tuple(analysis.accepts_var_keyword, to_set(analysis.valid_params));
}

py::tuple get_signature_and_valid_params(py::handle target) {
  py::object signature = declared_signature(target);
  const bool exclude_self = is_class(target) || is_bound(target);
  return py::make_tuple(signature, to_set(vdb::valid_params_of(parameter_list(signature), exclude_self)));
}

py::set get_required_params(py::handle signature, py::handle valid_params) {
  vdb::NameSet valid;
  for (auto name : valid_params) valid.push_back(py::str(name));
  return to_set(vdb::required_params(parameter_list(signature), valid));
}

py::dict filter_kwargs_by_signature(py::handle target, py::dict kwargs) {
  py::object signature = declared_signature(target);
  const bool exclude_self = is_class(target) || is_bound(target);
  const vdb::NameSet kept = vdb::filter_names_by_signature(parameter_list(signature), exclude_self, keys_of(kwargs));
  py::dict out;
  for (auto [key, value] : kwargs)
    if (std::find(kept.begin(), kept.end(), py::str(key).cast<std::string>()) != kept.end()) out[key] = value;
  return out;
}

void validate_embedding_kwargs(py::handle embedding_class, py::dict vectorizer_kwargs) {
  const std::string name = embedding_class.attr("__name__").cast<std::string>();
  if (vdb::validate_embedding_kwargs(name, parameter_list(declared_signature(embedding_class)),
                                     keys_of(vectorizer_kwargs)))
    factory_logger().attr("debug")("Embedding class %s accepts **kwargs", name);
}

void validate_datastore_kwargs(py::handle data_store_class, py::dict db_config) {
  const std::string name = data_store_class.attr("__name__").cast<std::string>();
  const auto constructor = parameter_list(declared_signature(data_store_class));
  if (!py::hasattr(data_store_class, "with_vector")) throw ValueError(name + " must have a 'with_vector' method");
  const auto with_vector = parameter_list(declared_signature(data_store_class.attr("with_vector")));
  if (vdb::validate_datastore_kwargs(name, constructor, with_vector, keys_of(db_config)))
    factory_logger().attr("debug")("Data store class %s or with_vector() method accepts **kwargs", name);
}

py::object create_datastore_instance(py::dict vectorizer_kwargs, py::dict db_config, py::object embedding_class,
                                     py::object data_store_class) {
  validate_embedding_kwargs(embedding_class, vectorizer_kwargs);
  py::dict filtered_vectorizer = filter_kwargs_by_signature(embedding_class, vectorizer_kwargs);
  py::object embedding_instance = embedding_class(**filtered_vectorizer);
  py::dict config(db_config.attr("copy")());
  config["em_invoker"] = embedding_instance;
  validate_datastore_kwargs(data_store_class, config);
  py::object store = data_store_class(**filter_kwargs_by_signature(data_store_class, config));
  py::object with_vector = store.attr("with_vector");
  with_vector(**filter_kwargs_by_signature(with_vector, config));
  py::object with_fulltext = store.attr("with_fulltext");
  with_fulltext(**filter_kwargs_by_signature(with_fulltext, config));
  return store;
}

py::module_ bind_vector_db_utils(py::module_& root) {
  py::module_ m = native_module(root, "indexer.vector.utils.vector_db_utils");
  constexpr const char* kModule = "sorvane.indexer.vector.utils.vector_db_utils";
  const auto def = [&](const char* name, auto function, auto... extra) {
    m.def(name, function, extra...);
    set_public_module(m.attr(name), kModule);
  };
  def("create_datastore_instance", &create_datastore_instance, py::arg("vectorizer_kwargs"), py::arg("db_config"),
      py::arg("embedding_class"), py::arg("data_store_class"),
      "Builds the embedding invoker and the data store from option dictionaries checked against their parameter "
      "lists, and switches the store's vector and full-text capabilities on.");
  def("_validate_embedding_kwargs", &validate_embedding_kwargs, py::arg("embedding_class"),
      py::arg("vectorizer_kwargs"));
  def("_validate_datastore_kwargs", &validate_datastore_kwargs, py::arg("data_store_class"), py::arg("db_config"));
  def("_analyze_signature", &analyze_signature, py::arg("method"));
  def("_filter_kwargs_by_signature", &filter_kwargs_by_signature, py::arg("target"), py::arg("kwargs"));
  def("_get_signature_and_valid_params", &get_signature_and_valid_params, py::arg("target"));
  def("_get_required_params", &get_required_params, py::arg("signature"), py::arg("valid_params"));
  def("dict_to_hashable", [](py::object dict_obj) {
        CollectorPause pause;  // a large configuration makes many containers, none of them cyclic
        return freeze(dict_obj);
      }, py::arg("dict_obj"),
      "An order-independent, hashable form of a configuration dictionary (dicts become frozensets of pairs, "
      "lists become tuples).");
  def("hashable_to_dict", [](py::object hashable) { return thaw(hashable); }, py::arg("hashable"),
      "The dictionary a dict_to_hashable value stands for.");
  def("_freeze", [](py::object value) { return freeze(value); }, py::arg("value"));
  def("_thaw", [](py::object value) { return thaw(value); }, py::arg("value"));
  m.attr("logger") = factory_logger();
  return m;
}

// --- vector database indexer -----------------------------------------------------------------

constexpr std::int64_t kDefaultBatchSize = 100;
constexpr std::int64_t kDefaultMaxRetries = 3;
constexpr std::int64_t kDefaultCacheSize = 128;
constexpr const char* kChunkIdKey = "metadata.chunk_id";
constexpr const char* kFileIdKey = "metadata.file_id";
constexpr const char* kIndexerModule = "sorvane.indexer.vector.vector_db_indexer";

struct IndexerNames {
  py::object module;  // the native module, holding the defaults and the error kinds
  py::object element;
  py::object chunk;
  py::object filters;
  py::object query_options;
  py::object chunk_keys;
  py::object es_not_found, os_not_found;
  py::object es_vector, os_vector;
};

IndexerNames& names() {
  static auto* instance = new IndexerNames();  // never destroyed: outlives the interpreter
  return *instance;
}

py::object element_class() {
  auto& n = names();
  if (!n.element) n.element = py::module_::import("sorvane.model.element").attr("Element");
  return n.element;
}

py::object required_option(const py::kwargs& kwargs, const char* name) {
  if (!kwargs.contains(name)) throw py::key_error(name);
  return kwargs[name];
}

py::object option_or(const py::kwargs& kwargs, const char* name, std::int64_t fallback) {
  if (kwargs.contains(name)) return kwargs[name];
  return py::int_(fallback);
}

struct StoreOptions {
  py::object vectorizer_kwargs, db_engine, db_config;
};

StoreOptions read_store_options(const py::kwargs& kwargs) {
  StoreOptions options;
  options.vectorizer_kwargs = required_option(kwargs, "vectorizer_kwargs");
  options.db_engine = required_option(kwargs, "db_engine");
  options.db_config = required_option(kwargs, "db_config");
  return options;
}

py::dict store_kwargs(const StoreOptions& options) {
  py::dict out;
  out["vectorizer_kwargs"] = options.vectorizer_kwargs;
  out["db_engine"] = options.db_engine;
  out["db_config"] = options.db_config;
  return out;
}

py::object store_for(py::handle self, const StoreOptions& options) {
  return self.attr("_get_or_create_datastore_instance")(options.vectorizer_kwargs, options.db_engine,
                                                        options.db_config);
}

py::dict result(bool success, const std::string& message) {
  py::dict out;
  out["success"] = success;
  out["error_message"] = message;
  return out;
}

py::dict result_with(bool success, const std::string& message, const char* key, py::object value) {
  py::dict out = result(success, message);
  out[key] = value;
  return out;
}

py::object sync_call(py::handle operation, py::tuple args = py::tuple(), py::dict kwargs = py::dict()) {
  return run_sync(operation, std::move(args), std::move(kwargs));
}

py::object file_filter(py::handle file_id) { return names().filters.attr("eq")(kFileIdKey, file_id); }

py::object chunk_filter(py::handle chunk_id, py::handle file_id) {
  auto& f = names().filters;
  return f.attr("and_")(f.attr("eq")(kChunkIdKey, chunk_id), f.attr("eq")(kFileIdKey, file_id));
}

bool is_missing_collection(const std::string& text) {
  const std::string head = "Collection ", tail = " does not exist.";
  return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_index_missing(py::handle exception) {
  auto& n = names();
  return py::isinstance(exception, n.es_not_found) || py::isinstance(exception, n.os_not_found);
}

py::object identity_field(py::handle metadata, const char* key) {
  py::object value = metadata.attr("get")(key);
  if (!truthy(value)) throw ValueError(std::string("Missing required metadata field: '") + key + "'");
  return value;
}

std::string not_found_message(py::handle chunk_id, py::handle file_id) {
  return "Chunk not found for chunk_id '" + text_of(chunk_id) + "' and file_id '" + text_of(file_id) + "'";
}

void indexer_init(py::object self, py::object data_store_map, py::object em_invoker_map, py::object cache_size,
                  py::object retryable_exceptions) {
  auto& n = names();
  self.attr("logger") = python_logger(type_name(self));
  self.attr("data_store_map") = truthy(data_store_map) ? data_store_map : n.module.attr("DEFAULT_DATA_STORE_MAP");
  self.attr("em_invoker_map") = truthy(em_invoker_map) ? em_invoker_map : n.module.attr("DEFAULT_EM_INVOKER_MAP");
  self.attr("retryable_exceptions") =
      truthy(retryable_exceptions) ? retryable_exceptions : n.module.attr("DEFAULT_RETRYABLE_EXCEPTIONS");
  py::object cache = py::module_::import("functools").attr("lru_cache")(py::arg("maxsize") = cache_size);
  self.attr("_create_datastore_instance_cached") = cache(self.attr("_create_datastore_instance_cached"));
}

void validate_index_params(py::handle, py::handle batch_size, py::handle max_retries) {
  py::int_ zero(0);
  const auto not_positive = [&](py::handle value) {
    const int answer = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_LE);
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
  };
  if (not_positive(batch_size)) throw ValueError("batch_size must be greater than 0");
  if (not_positive(max_retries)) throw ValueError("max_retries must be greater than 0");
}

py::object get_or_create_datastore_instance(py::object self, py::object vectorizer_kwargs, py::object db_engine,
                                            py::object db_config) {
  if (!truthy(vectorizer_kwargs)) throw ValueError("vectorizer_kwargs is required");
  if (!truthy(db_engine)) throw ValueError("db_engine is required");
  if (!truthy(db_config)) throw ValueError("db_config is required");
  py::object model = vectorizer_kwargs.attr("get")("model");
  if (!truthy(model)) throw ValueError("vectorizer_kwargs must contain 'model' key");
  py::object model_id = py::module_::import("sorvane._native.platform.inference").attr("ModelId").attr("from_string")(model);
  py::object provider = model_id.attr("provider");
  if (!self.attr("em_invoker_map").contains(provider))
    throw ValueError("Unsupported embedding provider: " + text_of(provider));
  if (!self.attr("data_store_map").contains(db_engine))
    throw ValueError("Unsupported vector db engine: " + text_of(db_engine));
  py::object vectorizer_hashable = freeze(vectorizer_kwargs);
  py::object config_hashable = freeze(db_config);
  return self.attr("_create_datastore_instance_cached")(vectorizer_hashable, config_hashable, provider, db_engine);
}

py::object create_datastore_instance_cached(py::object self, py::object vectorizer_hashable,
                                            py::object config_hashable, py::object provider, py::object db_engine) {
  self.attr("logger").attr("debug")("Creating datastore instance with LRU cache");
  py::dict vectorizer_kwargs = thaw(vectorizer_hashable);
  py::dict db_config = thaw(config_hashable);
  py::object embedding_class = self.attr("em_invoker_map")[provider];
  py::object data_store_class = self.attr("data_store_map")[db_engine];
  py::object model_id =
      py::module_::import("sorvane._native.platform.inference").attr("ModelId").attr("from_string")(vectorizer_kwargs["model"]);
  py::dict settings;
  for (auto [key, value] : vectorizer_kwargs)
    if (!(py::isinstance<py::str>(key) && key.cast<std::string>() == "model")) settings[key] = value;
  settings["model_name"] = model_id.attr("name");
  return create_datastore_instance(settings, db_config, embedding_class, data_store_class);
}

py::object convert_element_to_chunk(py::handle, py::handle element) {
  py::object metadata = element.attr("metadata");
  py::object chunk_id = metadata.attr("chunk_id");  // AttributeError when the element has none
  return names().chunk(py::arg("id") = chunk_id, py::arg("content") = element.attr("text"),
                       py::arg("metadata") = metadata.attr("model_dump")());
}

py::list convert_elements_to_chunks(py::handle self, py::handle elements) {
  py::list chunks;
  for (auto element : elements) chunks.append(self.attr("_convert_element_to_chunk")(element));
  return chunks;
}

py::list convert_chunks_to_elements(py::handle, py::handle chunks) {
  py::list elements;
  py::object element = element_class();
  for (auto chunk : chunks)
    elements.append(element(py::arg("text") = chunk.attr("content"), py::arg("metadata") = chunk.attr("metadata")));
  return elements;
}

py::list split_into_batches(py::handle, py::list full_list, SaturatedInt batch_size_argument) {
  const std::int64_t batch_size = batch_size_argument.value;
  if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
  py::list batches;
  const auto size = static_cast<std::int64_t>(full_list.size());
  for (std::int64_t start = 0; start < size; start += batch_size)
    batches.append(full_list[py::slice(start, std::min(size, start + batch_size), 1)]);
  return batches;
}

void process_batches(py::handle self, py::list batches, py::handle vector_capability,
                     SaturatedInt max_retries_argument) {
  const std::int64_t max_retries = max_retries_argument.value;
  if (max_retries <= 0) throw ValueError("max_retries must be greater than 0");
  py::object create = vector_capability.attr("create");
  py::object logger = self.attr("logger");
  py::object retryable = py::tuple(self.attr("retryable_exceptions"));
  platform::progress::ProgressLine progress("Indexing batches", batches.size());
  std::int64_t number = 0;
  for (auto batch : batches) {
    ++number;
    for (std::int64_t attempt = 1;; ++attempt) {
      try {
        sync_call(create, py::make_tuple(batch));
        break;
      } catch (...) {
        py::object error = current_exception();
        if (PyObject_IsInstance(error.ptr(), retryable.ptr()) == 1) {
          logger.attr("warning")("Attempt %d for batch #%d (size: %d) failed with error: %s", attempt, number,
                                 py::len(batch), text_of(error));
          if (attempt >= max_retries) throw;
          continue;
        }
        logger.attr("error")("Exception during batch processing: %s: %s", type_name(error), text_of(error),
                             py::arg("exc_info") = error);
        throw;
      }
    }
    progress.advance();
  }
}

py::dict vector_delete_by_filter(py::handle, py::handle vector_capability, py::handle, py::handle filters) {
  auto& n = names();
  py::dict options;
  options["filters"] = filters;
  if (py::isinstance(vector_capability, n.es_vector) || py::isinstance(vector_capability, n.os_vector))
    options["conflicts"] = "proceed";
  py::object answer = sync_call(vector_capability.attr("delete"), py::tuple(), options);
  py::dict out;
  if (!py::isinstance<py::dict>(answer)) return out;
  out["deleted"] = answer.attr("get")("deleted");
  out["version_conflicts"] = builtins("int")(answer.attr("get")("version_conflicts", 0));
  return out;
}

// The guarded part of an operation: every Exception becomes the failure result.
template <class Body, class Failure>
py::object guarded(Body body, Failure failure) {
  try {
    return body();
  } catch (...) {
    return failure(current_exception());
  }
}

py::object index_file_chunks(py::object self, py::object elements, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object batch_size = option_or(kwargs, "batch_size", kDefaultBatchSize);
  py::object max_retries = option_or(kwargs, "max_retries", kDefaultMaxRetries);
  self.attr("_validate_index_params")(batch_size, max_retries);
  py::object store = store_for(self, options);
  py::object vector = store.attr("vector");
  py::object logger = self.attr("logger");
  return guarded(
      [&]() -> py::object {
        logger.attr("info")("Cleaning up existing documents for file_id '%s'", file_id);
        // The new list is converted before the old chunks go, so a list that cannot be stored
        // leaves the file as it was.
        py::object converted = element_class().attr("from_list_dict")(elements);
        py::object records = self.attr("_convert_elements_to_chunks")(converted);
        py::dict delete_kwargs = store_kwargs(options);
        delete_kwargs["file_id"] = file_id;
        py::object deleted = self.attr("delete_file_chunks")(**delete_kwargs);
        if (!truthy(deleted["success"]))
          return result_with(false, text_of(deleted["error_message"]), "total", py::int_(0));
        py::object batches = self.attr("_split_into_batches")(records, batch_size);
        logger.attr("info")("Split data into %d batches.", py::len(batches));
        self.attr("_process_batches")(batches, vector, py::arg("max_retries") = max_retries);
        logger.attr("info")("Finished indexing data for file_id '%s'", file_id);
        return result_with(true, "", "total", py::int_(py::len(elements)));
      },
      [](py::object error) -> py::object { return result_with(false, text_of(error), "total", py::int_(0)); });
}

// Deletion by a filter, where a missing index or collection means there is nothing to delete.
template <class Log>
py::object delete_matching(py::handle self, py::handle vector, py::handle db_engine, py::object filters,
                           Log log_done, std::function<void()> log_missing) {
  return guarded(
      [&]() -> py::object {
        py::dict answer = self.attr("_vector_delete_by_filter")(vector, db_engine, filters);
        py::object conflicts = builtins("int")(answer.attr("get")("version_conflicts", 0));
        py::object deleted = answer.attr("get")("deleted");
        log_done(deleted, conflicts);
        return result(true, "");
      },
      [&](py::object error) -> py::object {
        if (is_index_missing(error)) {
          log_missing();
          return result(true, "");
        }
        const std::string text = text_of(error);
        if (py::isinstance(error, py::reinterpret_borrow<py::object>(PyExc_ValueError)) && is_missing_collection(text)) {
          log_missing();
          return result(true, "");
        }
        return result(false, text);
      });
}

py::object delete_file_chunks(py::object self, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object vector = store_for(self, options).attr("vector");
  py::object logger = self.attr("logger");
  py::object filters;
  try {
    filters = file_filter(file_id);
  } catch (...) {
    return result(false, text_of(current_exception()));
  }
  return delete_matching(
      self, vector, options.db_engine, filters,
      [&](py::object deleted, py::object conflicts) {
        if (conflicts.cast<std::int64_t>() > 0)
          logger.attr("warning")(
              "Delete-by-query completed for file_id '%s' (deleted=%s, version_conflicts=%s); some matching "
              "documents may remain due to conflicts='proceed'.",
              file_id, deleted, conflicts);
        else
          logger.attr("info")("Deleted documents for file_id '%s'", file_id);
      },
      [&] {
        logger.attr("info")("Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                            file_id);
      });
}

py::object get_file_chunks(py::object self, py::object file_id, SaturatedInt page_argument,
                           SaturatedInt size_argument, py::kwargs kwargs) {
  const std::int64_t page = page_argument.value;
  const std::int64_t size = size_argument.value;
  if (size <= 0) throw ValueError("size must be greater than 0");
  if (page < 0) throw ValueError("page must be greater than or equal to 0");
  const StoreOptions options = read_store_options(kwargs);
  py::object store = store_for(self, options);
  py::object fulltext = store.attr("fulltext");
  py::object filters = file_filter(file_id);
  if (page > std::numeric_limits<std::int64_t>::max() / size) throw ValueError("page is too large for this size");
  py::object query = names().query_options(py::arg("limit") = size, py::arg("offset") = page * size,
                                           py::arg("order_by") = "metadata.order");
  py::dict retrieve_kwargs;
  retrieve_kwargs["filters"] = filters;
  retrieve_kwargs["options"] = query;
  py::object records = sync_call(fulltext.attr("retrieve"), py::tuple(), retrieve_kwargs);
  py::dict count_kwargs;
  count_kwargs["filters"] = filters;
  py::object total = sync_call(store.attr("get_size"), py::tuple(), count_kwargs);
  const auto paging = indexer::vector::page_figures(page, size, total.cast<std::int64_t>());
  if (records.is_none()) records = py::list();
  py::object elements = self.attr("_convert_chunks_to_elements")(records);
  py::dict pagination;
  pagination["page"] = page_argument.given;  // as given, beyond 64 bits too
  pagination["size"] = size_argument.given;
  pagination["total_chunks"] = total;
  pagination["total_pages"] = paging.total_pages;
  pagination["has_next"] = paging.has_next;
  pagination["has_previous"] = paging.has_previous;
  py::dict out;
  out["chunks"] = element_class().attr("to_list_dict")(elements);
  out["pagination"] = pagination;
  return out;
}

py::object index_chunks(py::object self, py::object elements, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object batch_size = option_or(kwargs, "batch_size", kDefaultBatchSize);
  py::object max_retries = option_or(kwargs, "max_retries", kDefaultMaxRetries);
  self.attr("_validate_index_params")(batch_size, max_retries);
  py::object vector = store_for(self, options).attr("vector");
  py::object logger = self.attr("logger");
  return guarded(
      [&]() -> py::object {
        py::object converted = element_class().attr("from_list_dict")(elements);
        for (auto element : converted) {
          py::object metadata = element.attr("metadata").attr("model_dump")();
          identity_field(metadata, "chunk_id");
          identity_field(metadata, "file_id");
        }
        py::object records = self.attr("_convert_elements_to_chunks")(converted);
        py::object batches = self.attr("_split_into_batches")(records, batch_size);
        logger.attr("info")("Split data into %d batches.", py::len(batches));
        self.attr("_process_batches")(batches, vector, py::arg("max_retries") = max_retries);
        logger.attr("info")("Finished indexing %d chunks", py::len(elements));
        return result_with(true, "", "total", py::int_(py::len(elements)));
      },
      [](py::object error) -> py::object { return result_with(false, text_of(error), "total", py::int_(0)); });
}

py::object index_chunk(py::object self, py::object element, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object vector = store_for(self, options).attr("vector");
  return guarded(
      [&]() -> py::object {
        py::object converted = element_class().attr("from_dict")(element);
        py::object metadata = converted.attr("metadata").attr("model_dump")();
        identity_field(metadata, "chunk_id");
        identity_field(metadata, "file_id");
        py::object record = self.attr("_convert_element_to_chunk")(converted);
        sync_call(vector.attr("create"), py::make_tuple(record));
        return result_with(true, "", "chunk_id", record.attr("id"));
      },
      [](py::object error) -> py::object { return result_with(false, text_of(error), "chunk_id", py::none()); });
}

py::object get_chunk(py::object self, py::object chunk_id, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object fulltext = store_for(self, options).attr("fulltext");
  py::dict retrieve_kwargs;
  retrieve_kwargs["filters"] = chunk_filter(chunk_id, file_id);
  py::object records = sync_call(fulltext.attr("retrieve"), py::tuple(), retrieve_kwargs);
  if (records.is_none() || py::len(records) == 0) return py::none();
  py::object elements = self.attr("_convert_chunks_to_elements")(records);
  py::list dicts = element_class().attr("to_list_dict")(elements);
  return dicts[0];
}

py::object existing_chunk(py::handle self, const StoreOptions& options, py::handle chunk_id, py::handle file_id) {
  py::dict get_kwargs = store_kwargs(options);
  get_kwargs["chunk_id"] = chunk_id;
  get_kwargs["file_id"] = file_id;
  py::object found = self.attr("get_chunk")(**get_kwargs);
  if (found.is_none()) throw ValueError(not_found_message(chunk_id, file_id));
  return found;
}

py::object update_chunk(py::object self, py::object element, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object vector = store_for(self, options).attr("vector");
  py::object logger = self.attr("logger");
  return guarded(
      [&]() -> py::object {
        py::object converted = element_class().attr("from_dict")(element);
        py::object metadata = converted.attr("metadata").attr("model_dump")();
        py::object chunk_id = identity_field(metadata, "chunk_id");
        py::object file_id = identity_field(metadata, "file_id");
        py::object previous = existing_chunk(self, options, chunk_id, file_id);
        py::object record = self.attr("_convert_element_to_chunk")(converted);
        py::dict delete_kwargs;
        delete_kwargs["filters"] = chunk_filter(chunk_id, file_id);
        sync_call(vector.attr("delete"), py::tuple(), delete_kwargs);
        try {
          sync_call(vector.attr("create"), py::make_tuple(record));
        } catch (...) {
          py::object error = current_exception();
          // The old record is gone: put back what the existence check read, then report the
          // failure of the replacement.
          try {
            py::object restored = self.attr("_convert_element_to_chunk")(element_class().attr("from_dict")(previous));
            sync_call(vector.attr("create"), py::make_tuple(restored));
          } catch (...) {
            py::object restore_error = current_exception();
            logger.attr("error")("Could not restore chunk '%s' of file_id '%s' after a failed update: %s", chunk_id,
                                 file_id, text_of(restore_error));
          }
          PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
          throw py::error_already_set();
        }
        return result_with(true, "", "chunk_id", chunk_id);
      },
      [](py::object error) -> py::object { return result_with(false, text_of(error), "chunk_id", py::none()); });
}

py::object update_chunk_metadata(py::object self, py::object chunk_id, py::object file_id, py::object metadata,
                                 py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object vector = store_for(self, options).attr("vector");
  return guarded(
      [&]() -> py::object {
        existing_chunk(self, options, chunk_id, file_id);
        if (metadata.is_none() || !truthy(metadata)) return result(true, "");
        py::dict patch = builtins("dict")(metadata);
        for (const char* key : {"chunk_id", "file_id"})
          if (patch.contains(key)) PyDict_DelItemString(patch.ptr(), key);
        if (patch.empty()) return result(true, "");
        py::dict update_values;
        update_values[names().chunk_keys.attr("METADATA")] = patch;
        py::dict update_kwargs;
        update_kwargs["update_values"] = update_values;
        update_kwargs["filters"] = chunk_filter(chunk_id, file_id);
        sync_call(vector.attr("update"), py::tuple(), update_kwargs);
        return result(true, "");
      },
      [](py::object error) -> py::object { return result(false, text_of(error)); });
}

py::object delete_chunk(py::object self, py::object chunk_id, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object vector = store_for(self, options).attr("vector");
  py::object logger = self.attr("logger");
  py::object filters;
  try {
    filters = chunk_filter(chunk_id, file_id);
  } catch (...) {
    return result(false, text_of(current_exception()));
  }
  return delete_matching(
      self, vector, options.db_engine, filters,
      [&](py::object deleted, py::object conflicts) {
        if (conflicts.cast<std::int64_t>() > 0)
          logger.attr("warning")(
              "Delete-by-query completed for chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%s); some "
              "matching documents may remain due to conflicts='proceed'.",
              chunk_id, file_id, deleted, conflicts);
        else
          logger.attr("info")("Deleted chunk '%s' for file_id '%s'", chunk_id, file_id);
      },
      [&] {
        logger.attr("info")(
            "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' (nothing to delete)",
            file_id, chunk_id);
      });
}

void bind_vector_db_indexer(py::module_& root, py::object base_indexer) {
  py::module_ m = native_module(root, "indexer.vector.vector_db_indexer");
  auto& n = names();
  n.module = m;
  py::module_ stores = py::module_::import("sorvane._native.platform.datastore");
  py::module_ inference = py::module_::import("sorvane._native.platform.inference");
  py::module_ es = py::module_::import("sorvane._native.platform.elasticsearch");
  py::module_ os = py::module_::import("sorvane._native.platform.opensearch");
  n.chunk = py::module_::import("sorvane._native.platform.core").attr("Chunk");
  n.filters = stores.attr("F");
  n.query_options = stores.attr("QueryOptions");
  n.chunk_keys = stores.attr("CHUNK_KEYS");
  n.es_not_found = es.attr("NotFoundError");
  n.os_not_found = os.attr("NotFoundError");
  n.es_vector = stores.attr("ElasticsearchVectorCapability");
  n.os_vector = stores.attr("OpenSearchVectorCapability");

  m.attr("DEFAULT_BATCH_SIZE") = kDefaultBatchSize;
  m.attr("DEFAULT_MAX_RETRIES") = kDefaultMaxRetries;
  m.attr("DEFAULT_CACHE_SIZE") = kDefaultCacheSize;
  py::dict data_stores;
  data_stores["chroma"] = stores.attr("ChromaDataStore");
  data_stores["elasticsearch"] = stores.attr("ElasticsearchDataStore");
  data_stores["opensearch"] = stores.attr("OpenSearchDataStore");
  m.attr("DEFAULT_DATA_STORE_MAP") = data_stores;
  py::dict invokers;
  invokers["azure-openai"] = inference.attr("AzureOpenAIEMInvoker");
  invokers["bedrock"] = inference.attr("BedrockEMInvoker");
  invokers["google"] = inference.attr("GoogleEMInvoker");
  invokers["openai"] = inference.attr("OpenAIEMInvoker");
  invokers["voyage"] = inference.attr("VoyageEMInvoker");
  m.attr("DEFAULT_EM_INVOKER_MAP") = invokers;
  m.attr("DEFAULT_RETRYABLE_EXCEPTIONS") =
      py::make_tuple(es.attr("ConnectionError"), es.attr("ConnectionTimeout"), os.attr("ConnectionError"),
                     os.attr("ConnectionTimeout"), inference.attr("ConnectError"), inference.attr("ConnectTimeout"),
                     inference.attr("TimeoutException"));
  m.attr("METADATA_CHUNK_ID_KEY") = kChunkIdKey;
  m.attr("METADATA_FILE_ID_KEY") = kFileIdKey;
  m.attr("CHUNK_IDENTITY_METADATA_KEYS") = py::make_tuple("chunk_id", "file_id");
  m.attr("ESNotFoundError") = n.es_not_found;
  m.attr("OSNotFoundError") = n.os_not_found;

  py::dict ns;
  ns["__doc__"] =
      "Keeps chunks in a vector data store named per call by vectorizer_kwargs, db_engine and db_config; one store "
      "is built per distinct configuration and kept in a per-instance LRU cache.";
  const auto def = [&](const char* name, py::cpp_function function) { ns[name] = method(std::move(function)); };
  def("__init__", py::cpp_function(&indexer_init, py::name("_init"), py::arg("self"),
                                   py::arg("data_store_map") = py::none(), py::arg("em_invoker_map") = py::none(),
                                   py::arg("cache_size") = kDefaultCacheSize,
                                   py::arg("retryable_exceptions") = py::none()));
  def("index_file_chunks", py::cpp_function(&index_file_chunks, py::name("index_file_chunks"), py::arg("self"),
                                            py::arg("elements"), py::arg("file_id")));
  def("delete_file_chunks",
      py::cpp_function(&delete_file_chunks, py::name("delete_file_chunks"), py::arg("self"), py::arg("file_id")));
  def("index_chunks", py::cpp_function(&index_chunks, py::name("index_chunks"), py::arg("self"), py::arg("elements")));
  def("get_file_chunks", py::cpp_function(&get_file_chunks, py::name("get_file_chunks"), py::arg("self"),
                                          py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20));
  def("index_chunk", py::cpp_function(&index_chunk, py::name("index_chunk"), py::arg("self"), py::arg("element")));
  def("get_chunk", py::cpp_function(&get_chunk, py::name("get_chunk"), py::arg("self"), py::arg("chunk_id"),
                                    py::arg("file_id")));
  def("update_chunk", py::cpp_function(&update_chunk, py::name("update_chunk"), py::arg("self"), py::arg("element")));
  def("update_chunk_metadata",
      py::cpp_function(&update_chunk_metadata, py::name("update_chunk_metadata"), py::arg("self"),
                       py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata")));
  def("delete_chunk", py::cpp_function(&delete_chunk, py::name("delete_chunk"), py::arg("self"), py::arg("chunk_id"),
                                       py::arg("file_id")));
  def("_validate_index_params", py::cpp_function(&validate_index_params, py::name("_validate_index_params"),
                                                 py::arg("self"), py::arg("batch_size"), py::arg("max_retries")));
  def("_get_or_create_datastore_instance",
      py::cpp_function(&get_or_create_datastore_instance, py::name("_get_or_create_datastore_instance"),
                       py::arg("self"), py::arg("vectorizer_kwargs"), py::arg("db_engine"), py::arg("db_config")));
  def("_create_datastore_instance_cached",
      py::cpp_function(&create_datastore_instance_cached, py::name("_create_datastore_instance_cached"),
                       py::arg("self"), py::arg("vectorizer_kwargs_hashable"), py::arg("db_config_hashable"),
                       py::arg("provider"), py::arg("db_engine")));
  def("_convert_element_to_chunk", py::cpp_function(&convert_element_to_chunk, py::name("_convert_element_to_chunk"),
                                                    py::arg("self"), py::arg("element")));
  def("_convert_elements_to_chunks",
      py::cpp_function(&convert_elements_to_chunks, py::name("_convert_elements_to_chunks"), py::arg("self"),
                       py::arg("elements")));
  def("_convert_chunks_to_elements",
      py::cpp_function(&convert_chunks_to_elements, py::name("_convert_chunks_to_elements"), py::arg("self"),
                       py::arg("chunks")));
  def("_split_into_batches", py::cpp_function(&split_into_batches, py::name("_split_into_batches"), py::arg("self"),
                                              py::arg("full_list"), py::arg("batch_size")));
  def("_process_batches", py::cpp_function(&process_batches, py::name("_process_batches"), py::arg("self"),
                                           py::arg("batches"), py::arg("vector_capability"), py::arg("max_retries") = 3));
  def("_vector_delete_by_filter",
      py::cpp_function(&vector_delete_by_filter, py::name("_vector_delete_by_filter"), py::arg("self"),
                       py::arg("vector_capability"), py::arg("db_engine"), py::arg("filters")));
  m.attr("VectorDBIndexer") = make_class("VectorDBIndexer", py::make_tuple(base_indexer), ns, kIndexerModule);
}

}  // namespace

void bind_indexer(py::module_& root) {
  py::object base_indexer = bind_base_indexer(root);
  bind_graph_rag_base(root, base_indexer);
  bind_schema_validator(root);
  bind_vector_db_utils(root);
  bind_vector_db_indexer(root, base_indexer);
  bind_graph_indexer(root);
}

}  // namespace sorvane::bindings
