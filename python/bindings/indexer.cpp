// sorvane.indexer: the indexer contracts, the vector-database indexer with its data store
// factory and configuration keys, the knowledge-graph schema check and the graph RAG indexer.
//
// The indexer classes are Python classes whose methods are C++ functions: they convert the
// arguments, adapt the host's store (native or written in Python, whose operations may be
// coroutines) to the core's store interface and hand the call to the core indexer. The data
// store cache keeps host objects, so it lives here with the freezing of configurations into
// its keys.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "common/bound_function.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/index_signatures.hpp"
#include "common/json_conversion.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "common/saturated_int.hpp"
#include "common/modules.hpp"
#include "indexer/host_vector_store.hpp"
#include "indexer/vector_indexer_steps.hpp"
#include "platform_stores.hpp"
#include "sorvane/indexer/graph/utils/schema_validator.hpp"
#include "sorvane/indexer/vector/utils/vector_db_utils.hpp"
#include "sorvane/indexer/vector/vector_db_indexer.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::bindings {

// Declared ahead for bind_indexer, which calls it as its last step, once the base classes have
// been created.
void bind_graph_indexer(py::module_& root);

namespace {

namespace vdb = indexer::vector::utils;

py::object builtins(const char* name) { return py::module_::import("builtins").attr(name); }
py::object staticmethod(py::object function) { return builtins("staticmethod")(function); }
py::object python_logger(const std::string& name) { return py::module_::import("logging").attr("getLogger")(name); }
std::string type_name(py::handle value) { return text_to_utf8(py::type::handle_of(value).attr("__name__")); }
bool truthy(py::handle value) { return truth_of(value); }

// --- the contracts -------------------------------------------------------------------------

constexpr const char* kIndexOperations[] = {"index_file_chunks", "get_file_chunks", "delete_file_chunks",
                                            "index_chunks",      "index_chunk",     "get_chunk",
                                            "update_chunk",      "update_chunk_metadata", "delete_chunk"};

// Refuses to build a class that leaves an abstract operation of one of its bases without an
// override, with the host's own wording.
py::object checked_new(py::handle cls, py::args, py::kwargs) {
  // Pairs each abstract name with the class that declared it, since the check below turns on which
  // class that was.
  std::vector<std::pair<std::string, py::object>> abstract;
  py::list mro(cls.attr("__mro__"));
  for (size_t i = mro.size(); i-- > 0;) {
    // Reads each class's own dictionary and not the attribute, which inheritance would also find
    // on subclasses; every list is thus credited to the class that wrote it.
    py::dict own(mro[i].attr("__dict__"));
    if (!own.contains("_abstract_operations")) continue;
    for (auto name : own["_abstract_operations"]) abstract.emplace_back(py::str(name), mro[i]);
  }
  std::vector<std::string> missing;
  for (const auto& [name, declarer] : abstract) {
    // The first class in method resolution order that holds the name decides. If that is the
    // declarer itself, nothing overrides it. BaseIndexer alone misses nine names and
    // BaseGraphRAGIndexer ten, while VectorDBIndexer defines all nine and passes. A name declared
    // abstract by two classes is still reported once at most.
    for (py::handle klass : mro) {
      if (py::dict(klass.attr("__dict__")).contains(name.c_str())) {
        if (klass.is(declarer)) missing.push_back(name);
        break;
      }
    }
  }
  if (!missing.empty()) {
    // Sorted so that the message does not depend on the order of the classes: with get_chunk and
    // index_chunk left open it ends in "abstract methods get_chunk, index_chunk".
    std::sort(missing.begin(), missing.end());
    std::string message = "Can't instantiate abstract class " + cls.attr("__name__").cast<std::string>() +
                          " with abstract method" + (missing.size() > 1 ? "s " : " ");
    for (size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
    throw py::type_error(message);
  }
  // Only the class is passed on. object.__new__ refuses extra arguments when a class replaces
  // __new__, and Python hands the arguments to __init__ by itself.
  return builtins("object").attr("__new__")(cls);
}

py::object nothing(py::args, py::kwargs) { return py::none(); }

py::object bind_base_indexer(py::module_& root) {
  py::module_ m = native_module(root, "indexer.base_indexer");
  py::dict ns;
  ns["__doc__"] = "The nine chunk operations every indexer gives.";
  // Python makes a static method of __new__ by itself only for a plain Python function, so the
  // wrapping is done explicitly here.
  ns["__new__"] = staticmethod(declared_function(
      "__new__", {parameter("cls"), extra_positional("args"), extra_keywords("kwargs")}, &checked_new));
  py::list names;
  for (const char* name : kIndexOperations) names.append(name);
  // This is the attribute checked_new looks for. Its names have to match the entries added below,
  // because an abstract name is reported only when its declaring class also holds an entry for it.
  ns["_abstract_operations"] = py::tuple(names);
  // The bases' own operations do nothing and answer None.
  for (const char* name : kIndexOperations)
    ns[name] = method(declared_function(name, {extra_positional("args"), extra_keywords("kwargs")}, &nothing,
                                        Shown{index_operation_signature(name)}));
  py::object cls = make_class("BaseIndexer", py::make_tuple(), ns, "sorvane.indexer.base_indexer");
  m.attr("BaseIndexer") = cls;
  return cls;
}

void bind_graph_rag_base(py::module_& root, py::object base_indexer) {
  py::module_ m = native_module(root, "indexer.graph.graph_rag_indexer");
  py::dict ns;
  ns["__doc__"] = "An indexer that builds a knowledge graph from the chunks; adds resolve_entities().";
  // Lists just the added operation. The nine of BaseIndexer are still enforced, since checked_new
  // gathers the lists of every class in the resolution order.
  ns["_abstract_operations"] = py::make_tuple("resolve_entities");
  ns["resolve_entities"] = method(declared_function("resolve_entities", {parameter("self")}, [](py::handle) {
    // The Python error must be set before the throw: error_already_set takes over whatever error
    // is pending when it is constructed. Unlike the nine operations, which answer None, this one
    // raises when it is called without an override.
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
  }));
  m.attr("BaseGraphRAGIndexer") =
      make_class("BaseGraphRAGIndexer", py::make_tuple(base_indexer), ns, "sorvane.indexer.graph.graph_rag_indexer");
}

// --- knowledge-graph schema check ------------------------------------------------------------

std::optional<std::vector<std::string>> name_list(py::handle value) {
  // None means that no list was given, which differs from an empty list. The optional keeps the
  // two apart for the core.
  if (value.is_none()) return std::nullopt;
  std::vector<std::string> names;
  // Only texts can equal a schema name; other items never match. Names are exact texts, lone
  // surrogates included, so each is kept in the core's form of host text.
  for (auto item : value)
    if (py::isinstance<py::str>(item)) names.push_back(text_to_utf8(item));
  return names;
}

// Describes the schema in plain C++ values and leaves the judging to the core. Wrong kinds of
// keys, values or items are recorded as flags and type names instead of raising during the walk.
void validate_kg_schema(py::handle schema, py::handle allowed_entity_types, py::handle allowed_relation_types) {
  indexer::graph::utils::KgSchema described;
  // A schema that is no dict is passed on with this flag false and no entries, so that the core
  // can judge that case as well.
  described.is_dictionary = py::isinstance<py::dict>(schema);
  if (described.is_dictionary) {
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(schema)) {
      indexer::graph::utils::SchemaEntry entry;
      entry.key_is_text = py::isinstance<py::str>(key);
      if (entry.key_is_text) entry.key = text_to_utf8(key);
      entry.value_is_list = py::isinstance<py::list>(value);
      entry.value_type_name = type_name(value);
      if (entry.value_is_list) {
        for (auto item : value) {
          indexer::graph::utils::SchemaRelation relation;
          relation.is_text = py::isinstance<py::str>(item);
          if (relation.is_text) relation.text = text_to_utf8(item);
          relation.type_name = type_name(item);
          entry.relations.push_back(std::move(relation));
        }
      }
      described.entries.push_back(std::move(entry));
      // A fault ends the walk: later entries are never looked at.
      const auto& last = described.entries.back();
      // The faulty entry is already in the list, so the core still sees it. For {"A": ["r"], 5:
      // [], "B": "x"} the walk records "A" and 5, then stops before "B".
      bool fault = !last.key_is_text || !last.value_is_list;
      for (const auto& relation : last.relations) fault = fault || !relation.is_text;
      if (fault) break;
    }
  }
  // Both allowed lists are converted before the core runs, so a value that cannot be iterated
  // raises its own error ahead of any fault in the schema.
  indexer::graph::utils::validate_kg_schema(described, name_list(allowed_entity_types),
                                            name_list(allowed_relation_types));
}

void bind_schema_validator(py::module_& root) {
  py::module_ m = native_module(root, "indexer.graph.utils.schema_validator");
  py::object validate = declare_function(
      m, "validate_kg_schema",
      {parameter("kg_validation_schema"), parameter("allowed_entity_types", py::none()),
       parameter("allowed_relation_types", py::none())},
      &validate_kg_schema,
      "Checks an entity-to-relations schema, and optionally its names against allowed lists; raises at the "
      "first fault.");
  set_public_module(validate, "sorvane.indexer.graph.utils.schema_validator");
}

// --- configuration keys ----------------------------------------------------------------------

// A frozenset filled while it is new (the C API allows adding to a frozenset no one else holds).
py::object frozenset_of_pairs(const std::vector<py::object>& pairs) {
  py::object out = py::reinterpret_steal<py::object>(PyFrozenSet_New(nullptr));
  if (!out) throw py::error_already_set();
  // Adding a pair hashes its key and its frozen value, so a value that freeze left as it was, such
  // as a set, is found to be unhashable here.
  for (const auto& pair : pairs)
    if (PySet_Add(out.ptr(), pair.ptr()) != 0) throw py::error_already_set();  // unhashable: TypeError
  return out;
}

// Configurations are small, so the walks recurse, but only as deep as a value may nest at the
// boundary; past that a value that holds itself is named a cycle and any other one too deep.
class NestingGuard {
 public:
  // The path lists the containers open between the outermost value and this one. It is searched
  // only once the limit is reached, so ordinary values pay just a size check. A list that holds
  // itself pushes the same pointer at each level until then, and the search finds it.
  NestingGuard(std::vector<PyObject*>& path, py::handle value) : path_(path) {
    if (path_.size() >= MAX_CONVERSION_DEPTH) {
      if (std::find(path_.begin(), path_.end(), value.ptr()) != path_.end())
        throw ValueError("Circular reference detected");
      throw ValueError("configuration nested too deep: more than " + std::to_string(MAX_CONVERSION_DEPTH) +
                       " levels");
    }
    // Pushed only after both checks. When a constructor throws, its destructor does not run, so an
    // earlier push would leave an entry that nobody removes.
    path_.push_back(value.ptr());
  }
  // Leaving a container takes it off the path, so the same list used twice side by side does not
  // count as a cycle; only a container inside itself does.
  ~NestingGuard() { path_.pop_back(); }
  // A copy would remove its entry a second time, so copying is ruled out.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  // Belongs to the outermost freeze or thaw call and is shared by all its guards. The pointers are
  // borrowed: each container stays alive through the value being walked.
  std::vector<PyObject*>& path_;
};

py::object freeze(py::handle value, std::vector<PyObject*>& path) {
  // A dict becomes a frozenset of (key, frozen value) pairs: {"b": [1, 2], "a": {}} gives the
  // pairs ("b", (1, 2)) and ("a", frozenset()). Two dicts with the same entries in another order
  // therefore freeze to equal values with equal hashes.
  if (py::isinstance<py::dict>(value)) {
    NestingGuard guard(path, value);
    py::dict dict = py::reinterpret_borrow<py::dict>(value);
    bool all_text = true;
    // The exact type is asked for because a subclass of str may define its own comparison; such
    // keys take the sorting path below.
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
    // A list becomes a tuple of the same length, so here order counts: [1, 2] and [2, 1] freeze to
    // different values.
    py::tuple items(list.size());
    for (size_t i = 0; i < list.size(); ++i) items[i] = freeze(list[i], path);
    return items;
  }
  // Any other value passes through as the same object and is not looked into, a tuple included.
  // Whether it can be hashed shows only when it joins a frozenset or a cache key.
  return py::reinterpret_borrow<py::object>(value);
}

py::object freeze(py::handle value) {
  std::vector<PyObject*> path;
  return freeze(value, path);
}

// Reverses freeze by the container's type alone: a frozenset becomes a dict and a tuple a list. A
// tuple that was already in the configuration therefore comes back as a list.
py::object thaw(py::handle value, std::vector<PyObject*>& path) {
  if (PyFrozenSet_Check(value.ptr())) {
    NestingGuard guard(path, value);
    py::dict out;
    for (auto element : value) {
      // Any iterable of two items serves as a pair, and the length check answers other lengths in
      // the wording of Python's own unpacking. An empty frozenset skips the loop and gives an
      // empty dict.
      py::list parts(builtins("list")(element));
      if (parts.size() != 2)
        throw py::value_error(parts.size() < 2 ? "not enough values to unpack (expected 2, got " +
                                                     std::to_string(parts.size()) + ")"
                                               : "too many values to unpack (expected 2)");
      // Only the value is thawed. The key stays as it is, since a tuple key turned into a list
      // could no longer be a dict key.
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
  // Copies a Python signature into the core's plain list, keeping the declared order, so that the
  // core's checks need no Python objects.
  vdb::ParameterList list;
  // The marker inspect uses for "no default". It is compared by identity below, because None is
  // itself a possible default.
  py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
  for (auto parameter : signature.attr("parameters").attr("values")()) {
    vdb::Parameter item;
    item.name = parameter.attr("name").cast<std::string>();
    // The number of inspect's kind is cast straight to the core's enum, so the enum's values have
    // to keep to inspect's: 0 for positional-only up to 4 for **kwargs.
    item.kind = static_cast<vdb::ParameterKind>(parameter.attr("kind").cast<int>());
    item.has_default = !py::object(parameter.attr("default")).is(empty);
    list.push_back(std::move(item));
  }
  return list;
}

py::object signature_of(py::handle target) { return py::module_::import("inspect").attr("signature")(target); }

bool is_class(py::handle target) { return PyType_Check(target.ptr()); }
bool is_bound(py::handle target) {
  // Python methods answer to ismethod, but built-in ones do not and are recognised by their self
  // object. Module-level built-ins carry their module there, hence the last test: `[].append`
  // counts as bound and `math.sqrt` does not.
  return py::module_::import("inspect").attr("ismethod")(target).cast<bool>() ||
         (PyCFunction_Check(target.ptr()) && PyCFunction_GET_SELF(target.ptr()) != nullptr &&
          !PyModule_Check(PyCFunction_GET_SELF(target.ptr())));
}

vdb::NameSet keys_of(py::handle mapping) {
  vdb::NameSet names;
  for (auto key : mapping) {
    // Keys are compared by their str() form, so 1 and "1" give a single name. The first-seen order
    // is kept.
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
  const auto analysis = vdb::analyze_signature(parameter_list(signature_of(method)));
  return py::make_tuple(analysis.accepts_var_keyword, to_set(analysis.valid_params));
}

py::tuple get_signature_and_valid_params(py::handle target) {
  py::object signature = signature_of(target);
  // Marks the two kinds of target for which the caller does not supply self: a class being
  // constructed and a method already bound to its object.
  const bool exclude_self = is_class(target) || is_bound(target);
  return py::make_tuple(signature, to_set(vdb::valid_params_of(parameter_list(signature), exclude_self)));
}

py::set get_required_params(py::handle signature, py::handle valid_params) {
  vdb::NameSet valid;
  for (auto name : valid_params) valid.push_back(py::str(name));
  return to_set(vdb::required_params(parameter_list(signature), valid));
}

py::dict filter_kwargs_by_signature(py::handle target, py::dict kwargs) {
  py::object signature = signature_of(target);
  const bool exclude_self = is_class(target) || is_bound(target);
  // The core decides on names alone. The values stay on the Python side and are matched back below
  // through the same str() of the key, so they come out as the very objects given.
  const vdb::NameSet kept = vdb::filter_names_by_signature(parameter_list(signature), exclude_self, keys_of(kwargs));
  // A new dict is filled, so the caller's dictionary is left unchanged.
  py::dict out;
  for (auto [key, value] : kwargs)
    if (std::find(kept.begin(), kept.end(), py::str(key).cast<std::string>()) != kept.end()) out[key] = value;
  return out;
}

void validate_embedding_kwargs(py::handle embedding_class, py::dict vectorizer_kwargs) {
  const std::string name = embedding_class.attr("__name__").cast<std::string>();
  // The answer only decides whether the debug line is written; a refusal has to come out of the
  // core as an exception.
  if (vdb::validate_embedding_kwargs(name, parameter_list(signature_of(embedding_class)),
                                     keys_of(vectorizer_kwargs)))
    factory_logger().attr("debug")("Embedding class %s accepts **kwargs", name);
}

void validate_datastore_kwargs(py::handle data_store_class, py::dict db_config) {
  const std::string name = data_store_class.attr("__name__").cast<std::string>();
  const auto constructor = parameter_list(signature_of(data_store_class));
  // Checked before the signature of with_vector is read, so that a class without it gets this
  // ValueError, naming the class, instead of a bare AttributeError.
  if (!py::hasattr(data_store_class, "with_vector")) throw ValueError(name + " must have a 'with_vector' method");
  const auto with_vector = parameter_list(signature_of(data_store_class.attr("with_vector")));
  if (vdb::validate_datastore_kwargs(name, constructor, with_vector, keys_of(db_config)))
    factory_logger().attr("debug")("Data store class %s or with_vector() method accepts **kwargs", name);
}

py::object create_datastore_instance(py::dict vectorizer_kwargs, py::dict db_config, py::object embedding_class,
                                     py::object data_store_class) {
  // Runs before the filtering, which drops unaccepted names without a word; in the other order a
  // name the check should see would already be gone.
  validate_embedding_kwargs(embedding_class, vectorizer_kwargs);
  py::dict filtered_vectorizer = filter_kwargs_by_signature(embedding_class, vectorizer_kwargs);
  // Built before the store because the store's options need it: the instance goes into the
  // configuration as em_invoker.
  py::object embedding_instance = embedding_class(**filtered_vectorizer);
  // A shallow copy, so adding em_invoker does not show up in the caller's db_config.
  py::dict config(db_config.attr("copy")());
  // Replaces any em_invoker the configuration already had. It is set before the check so that it
  // is judged together with the other names.
  config["em_invoker"] = embedding_instance;
  validate_datastore_kwargs(data_store_class, config);
  // The same configuration is filtered separately for the constructor, with_vector and
  // with_fulltext, so one option can reach several of them when each takes a parameter of that
  // name.
  py::object store = data_store_class(**filter_kwargs_by_signature(data_store_class, config));
  py::object with_vector = store.attr("with_vector");
  with_vector(**filter_kwargs_by_signature(with_vector, config));
  py::object with_fulltext = store.attr("with_fulltext");
  with_fulltext(**filter_kwargs_by_signature(with_fulltext, config));
  // What with_vector and with_fulltext return is dropped and the store itself is answered, so both
  // have to switch their capability on in place.
  return store;
}

py::module_ bind_vector_db_utils(py::module_& root) {
  py::module_ m = native_module(root, "indexer.vector.utils.vector_db_utils");
  constexpr const char* kModule = "sorvane.indexer.vector.utils.vector_db_utils";
  const auto def = [&](const char* name, std::vector<DeclaredParameter> parameters, auto function,
                       const char* doc = nullptr) {
    set_public_module(declare_function(m, name, std::move(parameters), function, doc), kModule);
  };
  def("create_datastore_instance",
      {parameter("vectorizer_kwargs"), parameter("db_config"), parameter("embedding_class"),
       parameter("data_store_class")},
      &create_datastore_instance,
      "Builds the embedding invoker and the data store from option dictionaries checked against their parameter "
      "lists, and switches the store's vector and full-text capabilities on.");
  def("_validate_embedding_kwargs", {parameter("embedding_class"), parameter("vectorizer_kwargs")},
      &validate_embedding_kwargs);
  def("_validate_datastore_kwargs", {parameter("data_store_class"), parameter("db_config")},
      &validate_datastore_kwargs);
  def("_analyze_signature", {parameter("method")}, &analyze_signature);
  def("_filter_kwargs_by_signature", {parameter("target"), parameter("kwargs")}, &filter_kwargs_by_signature);
  def("_get_signature_and_valid_params", {parameter("target")}, &get_signature_and_valid_params);
  def("_get_required_params", {parameter("signature"), parameter("valid_params")}, &get_required_params);
  def(
      "dict_to_hashable", {parameter("dict_obj")},
      [](py::object dict_obj) {
        LargeResultScope large_result;  // a large configuration makes many containers, none of them cyclic
        return freeze(dict_obj);
      },
      "An order-independent, hashable form of a configuration dictionary (dicts become frozensets of pairs, "
      "lists become tuples).");
  def(
      "hashable_to_dict", {parameter("hashable")}, [](py::object hashable) { return thaw(hashable); },
      "The dictionary a dict_to_hashable value stands for.");
  def("_freeze", {parameter("value")}, [](py::object value) { return freeze(value); });
  def("_thaw", {parameter("value")}, [](py::object value) { return thaw(value); });
  // Python's logging gives the same logger for the same name, so this attribute and the later
  // calls of factory_logger refer to one object.
  m.attr("logger") = factory_logger();
  return m;
}

// --- vector database indexer -----------------------------------------------------------------

namespace core = indexer::vector;

constexpr const char* kIndexerModule = "sorvane.indexer.vector.vector_db_indexer";

struct IndexerNames {
  py::object module;  // the native module, holding the defaults and the error kinds
  py::object indexer;  // the VectorDBIndexer class
};

// Filled by bind_vector_db_indexer in two steps: the module at its start and the class once it has
// been made. Until then both members are null handles.
IndexerNames& names() {
  static auto* instance = new IndexerNames();  // never destroyed: outlives the interpreter
  return *instance;
}

py::object required_option(const py::kwargs& kwargs, const char* name) {
  // Raises KeyError with the option's name, as reading a missing key in Python would.
  if (!kwargs.contains(name)) throw py::key_error(name);
  return kwargs[name];
}

// An integer setting as the core takes it; beyond 64 bits it is clamped, which no check or
// loop can tell from the real value.
std::int64_t integer_setting(py::handle value, const char* name) {
  // bool is a subclass of int in Python, so True passes as 1, while a float such as 20.0 is
  // refused.
  if (!PyLong_Check(value.ptr())) throw TypeError(std::string(name) + " must be an integer, not " + type_name(value));
  return saturated_int64(value);
}

core::BatchSettings batch_settings(const py::kwargs& kwargs) {
  core::BatchSettings settings;
  // An option left out keeps the default BatchSettings starts with. One given as None is not
  // treated as left out: it fails the integer check.
  if (kwargs.contains("batch_size")) settings.batch_size = integer_setting(kwargs["batch_size"], "batch_size");
  if (kwargs.contains("max_retries")) settings.max_retries = integer_setting(kwargs["max_retries"], "max_retries");
  return settings;
}

struct StoreOptions {
  py::object vectorizer_kwargs, db_engine, db_config;
};

StoreOptions read_store_options(const py::kwargs& kwargs) {
  StoreOptions options;
  // Read in a fixed order, so when several options are missing the error always names the first of
  // vectorizer_kwargs, db_engine and db_config.
  options.vectorizer_kwargs = required_option(kwargs, "vectorizer_kwargs");
  options.db_engine = required_option(kwargs, "db_engine");
  options.db_config = required_option(kwargs, "db_config");
  return options;
}

// A step's answer that the operations use as a data store: an object with the capability
// switches the factory builds every store with. Anything else is refused naming the step.
py::object data_store_answer(py::object answer, const char* step) {
  // The object is judged by what it offers and not by its class, so a store written in Python
  // passes without deriving from a platform class.
  if (!py::hasattr(answer, "with_vector") || !py::hasattr(answer, "with_fulltext"))
    StepResult(std::move(answer), step).refuse("sorvane.platform.datastore.BaseDataStore");
  return answer;
}

py::object store_for(py::handle self, const StoreOptions& options) {
  // Called through the Python object, so a subclass that overrides this step supplies the store,
  // and its answer gets the same check as the built-in one.
  return data_store_answer(self.attr("_get_or_create_datastore_instance")(options.vectorizer_kwargs, options.db_engine,
                                                                          options.db_config),
                           "_get_or_create_datastore_instance");
}

// The progress line goes to the stream sys.stderr names when it is drawn, so a redirection
// by the caller or a notebook's own stream sees it. A stream that fails to take it costs the
// line, never the run; an interruption goes on to the caller.
platform::progress::ProgressWriter host_stderr_progress() {
  return [](std::string_view text) {
    GilAcquire gil;
    try {
      PyObject* stream = PySys_GetObject("stderr");  // borrowed
      // The entry is null when sys.stderr has been deleted, and None in a process without a
      // console; in both cases the line is simply dropped.
      if (stream == nullptr || stream == Py_None) return;
      // Takes a reference of its own, because write() runs arbitrary Python code that may rebind
      // sys.stderr and so free the borrowed stream during the call.
      py::object held = py::reinterpret_borrow<py::object>(stream);
      held.attr("write")(py::str(text.data(), text.size()));
      if (py::hasattr(held, "flush")) held.attr("flush")();
    } catch (py::error_already_set& error) {
      // KeyboardInterrupt and SystemExit do not derive from Exception, so this test lets them out
      // while an ordinary failure to write is swallowed.
      if (!error.matches(PyExc_Exception)) throw;
    }
  };
}

// A re-index waiting for another one of the same file in this process lets that one's thread
// run Python meanwhile.
void wait_without_the_gil(std::chrono::milliseconds duration) {
  // Created while the lock is still held. Destruction runs in reverse, so the lock is back before
  // the pause ends.
  HeldObjects::Pause pause;
  GilRelease release;
  core::sleep_answering_stops(duration);
}

HostedVectorDBIndexer core_indexer(py::handle self) { return hosted_vector_indexer(self); }

// One indexer operation: the arguments' values are held for the call, so metadata the core does
// not read comes back as the very objects.
template <class Operation>
py::object run(Operation operation) {
  // Must exist before the operation runs, since the lambdas convert their arguments inside it, and
  // must last until to_python has turned the answer back into Python objects.
  HeldObjects held;
  Json answer = operation();
  return to_python(answer);
}

// The maps are taken as mappings and the cache's size as an integer or None (no bound) here,
// where they are given: a value of another kind would fail only at the first store's creation.
void indexer_init(py::object self, std::optional<MappingArgument> data_store_map,
                  std::optional<MappingArgument> em_invoker_map, std::optional<SaturatedInt> cache_size,
                  py::object retryable_exceptions) {
  auto& n = names();
  // Decides by truth and not just by None, so an empty map also falls back to the default. The
  // defaults are read from the native module at each construction, so a changed module attribute
  // applies to indexers built later.
  const auto given_or = [](const std::optional<MappingArgument>& given, py::object fallback) -> py::object {
    return given && truthy(*given) ? py::object(*given) : fallback;
  };
  self.attr("logger") = python_logger(type_name(self));
  self.attr("data_store_map") = given_or(data_store_map, n.module.attr("DEFAULT_DATA_STORE_MAP"));
  self.attr("em_invoker_map") = given_or(em_invoker_map, n.module.attr("DEFAULT_EM_INVOKER_MAP"));
  self.attr("retryable_exceptions") =
      truthy(retryable_exceptions) ? retryable_exceptions : n.module.attr("DEFAULT_RETRYABLE_EXCEPTIONS");
  // The cache takes only sizes that fit an index: a larger one is no bound all the same.
  py::object maxsize = cache_size ? py::object(py::int_(cache_size->value)) : py::object(py::none());
  py::object cache = py::module_::import("functools").attr("lru_cache")(py::arg("maxsize") = maxsize);
  // The bound method, possibly a subclass's own, is wrapped and stored on the instance, where it
  // hides the class's method. Each indexer therefore has its own cache, and two indexers do not
  // share stores.
  self.attr("_create_datastore_instance_cached") = cache(self.attr("_create_datastore_instance_cached"));
}

py::object get_or_create_datastore_instance(py::object self, py::object vectorizer_kwargs, py::object db_engine,
                                            py::object db_config) {
  std::vector<std::string> providers;
  // Provider names are texts, so a key of another type cannot match one and is left out of the
  // choices.
  for (auto key : self.attr("em_invoker_map"))
    if (py::isinstance<py::str>(key)) providers.push_back(text_to_utf8(key));
  platform::inference::ModelId model;
  {
    // Limited to this block: the values held for the conversions are let go before the store is
    // built, and only the plain model id is carried out of it.
    HeldObjects held;
    std::vector<Json> engines;
    for (auto key : self.attr("data_store_map")) engines.push_back(to_json(key));
    model = core::VectorDBIndexer::choose_store(to_json(vectorizer_kwargs), to_json(db_engine), to_json(db_config),
                                                providers, engines);
  }
  // Every argument becomes part of the cache key and has to be hashable, hence the frozen forms.
  // The same options in another order find the same store. All are passed by position, since
  // lru_cache can keep separate entries for positional and keyword calls.
  return data_store_answer(self.attr("_create_datastore_instance_cached")(
                               freeze(vectorizer_kwargs), freeze(db_config), utf8_to_text(model.provider), db_engine),
                           "_create_datastore_instance_cached");
}

// Runs behind the per-instance cache, so its body, debug line included, is reached only when no
// store is kept for these arguments.
py::object create_datastore_instance_cached(py::object self, py::object vectorizer_hashable,
                                            py::object config_hashable, py::object provider, py::object db_engine) {
  self.attr("logger").attr("debug")("Creating datastore instance with LRU cache");
  // Thawing builds new dicts, so nothing done to them afterwards can alter the frozen values that
  // serve as the cache key.
  py::dict vectorizer_kwargs = thaw(vectorizer_hashable);
  py::dict db_config = thaw(config_hashable);
  // The provider is the one choose_store picked out of the model id; it and the engine are used
  // here directly as keys of the two maps.
  py::object embedding_class = self.attr("em_invoker_map")[provider];
  py::object data_store_class = self.attr("data_store_map")[db_engine];
  const auto model_id = platform::inference::ModelId::from_string(text_to_utf8(vectorizer_kwargs["model"]));
  py::dict settings;
  // The invoker classes are given the bare name as model_name in place of the full id. With
  // {"model": M, "timeout": 5} the settings become the timeout of 5 and the name part of M; a
  // model_name already present is overwritten.
  for (auto [key, value] : vectorizer_kwargs)
    if (!(py::isinstance<py::str>(key) && key.cast<std::string>() == "model")) settings[key] = value;
  settings["model_name"] = utf8_to_text(model_id.name);
  return create_datastore_instance(settings, db_config, embedding_class, data_store_class);
}

// The batch options, checked by the indexer's own check (which a subclass may replace) before
// any store is looked up.
core::BatchSettings checked_batch_settings(const core::VectorDBIndexer& indexer, const py::kwargs& kwargs) {
  const core::BatchSettings settings = batch_settings(kwargs);
  common::call_step<&core::VectorDBIndexer::check_index_params>(indexer, settings.batch_size, settings.max_retries);
  return settings;
}

py::dict index_file_chunks(py::object self, py::object elements, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  // One core indexer serves both the settings check and the indexing, so a subclass's steps apply
  // to the two alike.
  const auto indexer = core_indexer(self);
  const core::BatchSettings settings = checked_batch_settings(indexer, kwargs);
  py::object store = store_for(self, options);
  // The file's stored chunks are read to tell which of them the new ones do not replace.
  HostVectorStore host(store, store.attr("vector"), store.attr("fulltext"));
  // The log lines show the file id as the caller's str() of it: a tuple stays a tuple there.
  const std::string shown = text_to_utf8(py::str(file_id));
  return run([&] { return indexer.index_file_chunks(host, to_json(elements), to_json(file_id), settings, shown); });
}

py::object delete_file_chunks(py::object self, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object store = store_for(self, options);
  // An operation reads from the store only the capabilities it uses and passes None for the other.
  // Deleting needs just the vector side, so the full-text attribute is not touched.
  HostVectorStore host(store, store.attr("vector"), py::none());
  return run([&] { return core_indexer(self).delete_file_chunks(host, to_json(file_id), to_json(options.db_engine)); });
}

// page and size arrive as the caller's own objects, not as C++ integers, so that the very same
// objects can be put back into the answer.
py::object get_file_chunks(py::object self, py::object file_id, py::handle page, py::handle size, py::kwargs kwargs) {
  // Named as the argument errors of every operation name theirs.
  const std::int64_t page_number = integer_setting(page, "get_file_chunks(): page"),
                     page_size = integer_setting(size, "get_file_chunks(): size");
  // Both numbers are checked before the store options are even read, so a bad page is reported
  // first and costs no data store.
  core::VectorDBIndexer::validate_page(page_number, page_size);
  py::object store = store_for(self, read_store_options(kwargs));
  HostVectorStore host(store, py::none(), store.attr("fulltext"));
  py::object answer =
      run([&] { return core_indexer(self).get_file_chunks(host, to_json(file_id), page_number, page_size); });
  // The core pages with sizes held at 64 bits; the caller reads back the numbers it gave.
  py::object pagination = answer.attr("get")("pagination");
  // The step may be answered by a subclass, so the pagination part is rewritten only when it is
  // there and is a dict; get() gives None when the key is absent.
  if (py::isinstance<py::dict>(pagination)) {
    pagination["page"] = page;
    pagination["size"] = size;
  }
  return answer;
}

py::object index_chunks(py::object self, py::object elements, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  const auto indexer = core_indexer(self);
  // A rejected batch_size or max_retries ends the call here, before a data store is looked up or
  // built for it.
  const core::BatchSettings settings = checked_batch_settings(indexer, kwargs);
  py::object store = store_for(self, options);
  HostVectorStore host(store, store.attr("vector"), py::none());
  return run([&] { return indexer.index_chunks(host, to_json(elements), settings); });
}

// Reads only the three store options. Other keywords, batch_size and max_retries among them, are
// accepted and have no effect on the single-chunk operations.
py::object index_chunk(py::object self, py::object element, py::kwargs kwargs) {
  py::object store = store_for(self, read_store_options(kwargs));
  HostVectorStore host(store, store.attr("vector"), py::none());
  return run([&] { return core_indexer(self).index_chunk(host, to_json(element)); });
}

py::object get_chunk(py::object self, py::object chunk_id, py::object file_id, py::kwargs kwargs) {
  py::object store = store_for(self, read_store_options(kwargs));
  // Reading goes through the full-text capability alone, as in get_file_chunks, so the vector
  // attribute is not asked for.
  HostVectorStore host(store, py::none(), store.attr("fulltext"));
  return run([&] { return core_indexer(self).get_chunk(host, to_json(chunk_id), to_json(file_id)); });
}

py::object update_chunk(py::object self, py::object element, py::kwargs kwargs) {
  py::object store = store_for(self, read_store_options(kwargs));
  // Both capabilities are handed over, here and in update_chunk_metadata, unlike in the operations
  // that only add, read or delete single chunks.
  HostVectorStore host(store, store.attr("vector"), store.attr("fulltext"));
  return run([&] { return core_indexer(self).update_chunk(host, to_json(element)); });
}

py::object update_chunk_metadata(py::object self, py::object chunk_id, py::object file_id, py::object metadata,
                                 py::kwargs kwargs) {
  py::object store = store_for(self, read_store_options(kwargs));
  HostVectorStore host(store, store.attr("vector"), store.attr("fulltext"));
  return run([&] {
    return core_indexer(self).update_chunk_metadata(host, to_json(chunk_id), to_json(file_id), to_json(metadata));
  });
}

py::object delete_chunk(py::object self, py::object chunk_id, py::object file_id, py::kwargs kwargs) {
  const StoreOptions options = read_store_options(kwargs);
  py::object store = store_for(self, options);
  HostVectorStore host(store, store.attr("vector"), py::none());
  return run([&] {
    // The engine value goes along with the ids, as in delete_file_chunks, so the options are kept
    // in a variable instead of being used up by store_for.
    return core_indexer(self).delete_chunk(host, to_json(chunk_id), to_json(file_id), to_json(options.db_engine));
  });
}

void bind_vector_db_indexer(py::module_& root, py::object base_indexer) {
  py::module_ m = native_module(root, "indexer.vector.vector_db_indexer");
  // Stored first because indexer_init reads the defaults from this module, at the time an indexer
  // is constructed.
  names().module = m;
  // These imports need the platform's native modules to be registered already, so bind_indexer has
  // to run after their binders.
  py::module_ stores = py::module_::import("sorvane._native.platform.datastore");
  py::module_ inference = py::module_::import("sorvane._native.platform.inference");
  py::module_ es = py::module_::import("sorvane._native.platform.elasticsearch");
  py::module_ os = py::module_::import("sorvane._native.platform.opensearch");

  m.attr("DEFAULT_BATCH_SIZE") = core::DEFAULT_BATCH_SIZE;
  m.attr("DEFAULT_MAX_RETRIES") = core::DEFAULT_MAX_RETRIES;
  m.attr("DEFAULT_CACHE_SIZE") = core::DEFAULT_CACHE_SIZE;
  py::dict data_stores;
  data_stores["chroma"] = stores.attr("ChromaDataStore");
  data_stores["elasticsearch"] = stores.attr("ElasticsearchDataStore");
  data_stores["opensearch"] = stores.attr("OpenSearchDataStore");
  // Keys are compared with the db_engine given per call, and each value is a class, not an
  // instance; create_datastore_instance constructs it. Every indexer built without a map of its
  // own shares this one dict.
  m.attr("DEFAULT_DATA_STORE_MAP") = data_stores;
  py::dict invokers;
  invokers["azure-openai"] = inference.attr("AzureOpenAIEMInvoker");
  invokers["bedrock"] = inference.attr("BedrockEMInvoker");
  invokers["google"] = inference.attr("GoogleEMInvoker");
  invokers["openai"] = inference.attr("OpenAIEMInvoker");
  invokers["voyage"] = inference.attr("VoyageEMInvoker");
  m.attr("DEFAULT_EM_INVOKER_MAP") = invokers;
  // Collects the connection and timeout errors of both search clients and of the embedding calls
  // in one tuple. Each indexer takes it over as retryable_exceptions unless given a non-empty
  // value of its own.
  m.attr("DEFAULT_RETRYABLE_EXCEPTIONS") =
      py::make_tuple(es.attr("ConnectionError"), es.attr("ConnectionTimeout"), os.attr("ConnectionError"),
                     os.attr("ConnectionTimeout"), inference.attr("ConnectError"), inference.attr("ConnectTimeout"),
                     inference.attr("TimeoutException"));
  m.attr("METADATA_CHUNK_ID_KEY") = core::METADATA_CHUNK_ID_KEY;
  m.attr("METADATA_FILE_ID_KEY") = core::METADATA_FILE_ID_KEY;
  m.attr("CHUNK_IDENTITY_METADATA_KEYS") = py::make_tuple("chunk_id", "file_id");
  m.attr("ESNotFoundError") = es.attr("NotFoundError");
  m.attr("OSNotFoundError") = os.attr("NotFoundError");

  py::dict ns;
  ns["__doc__"] =
      "Keeps chunks in a vector data store named per call by vectorizer_kwargs, db_engine and db_config; one store "
      "is built per distinct configuration and kept in a per-instance LRU cache.";
  // Each method takes the object first, as a declared parameter of its own.
  const auto def = [&](const char* name, std::vector<DeclaredParameter> parameters, auto function) {
    parameters.insert(parameters.begin(), parameter("self"));
    ns[name] = method(declared_function(name, std::move(parameters), function));
  };
  def("__init__",
      {parameter("data_store_map", py::none())
           .means("the data store class of each engine name; None: DEFAULT_DATA_STORE_MAP"),
       parameter("em_invoker_map", py::none())
           .means("the embedding invoker class of each provider name; None: DEFAULT_EM_INVOKER_MAP"),
       parameter("cache_size", core::DEFAULT_CACHE_SIZE).means("how many data stores the indexer keeps open"),
       parameter("retryable_exceptions", py::none())
           .means("the error kinds a batch is retried on; None: DEFAULT_RETRYABLE_EXCEPTIONS")},
      &indexer_init);
  def("index_file_chunks", {parameter("elements"), parameter("file_id"), extra_keywords("kwargs")}, &index_file_chunks);
  def("delete_file_chunks", {parameter("file_id"), extra_keywords("kwargs")}, &delete_file_chunks);
  def("index_chunks", {parameter("elements"), extra_keywords("kwargs")}, &index_chunks);
  def("get_file_chunks", {parameter("file_id"), parameter("page", 0), parameter("size", 20), extra_keywords("kwargs")},
      &get_file_chunks);
  def("index_chunk", {parameter("element"), extra_keywords("kwargs")}, &index_chunk);
  def("get_chunk", {parameter("chunk_id"), parameter("file_id"), extra_keywords("kwargs")}, &get_chunk);
  def("update_chunk", {parameter("element"), extra_keywords("kwargs")}, &update_chunk);
  def("update_chunk_metadata",
      {parameter("chunk_id"), parameter("file_id"), parameter("metadata"), extra_keywords("kwargs")},
      &update_chunk_metadata);
  def("delete_chunk", {parameter("chunk_id"), parameter("file_id"), extra_keywords("kwargs")}, &delete_chunk);
  // The steps' places in the class's order; bind_steps puts them in.
  ns["_validate_index_params"] = py::none();
  def("_get_or_create_datastore_instance",
      {parameter("vectorizer_kwargs"), parameter("db_engine"), parameter("db_config")},
      &get_or_create_datastore_instance);
  // The class holds the uncached method under this name. indexer_init puts the cached wrapper over
  // it on each instance, so a subclass that skips this __init__ would build a store per call.
  def("_create_datastore_instance_cached",
      {parameter("vectorizer_kwargs_hashable"), parameter("db_config_hashable"), parameter("provider"),
       parameter("db_engine")},
      &create_datastore_instance_cached);
  for (const char* step : {"_convert_element_to_chunk", "_convert_elements_to_chunks", "_convert_chunks_to_elements",
                           "_split_into_batches", "_process_batches", "_vector_delete_by_filter"})
    ns[step] = py::none();
  py::object cls = make_class("VectorDBIndexer", py::make_tuple(base_indexer), ns, kIndexerModule);
  // Recorded so that hosted_vector_indexer can tell a plain VectorDBIndexer from a subclass, and
  // vector_indexer_replacement knows below which class to look.
  names().indexer = cls;
  bind_steps<core::VectorDBIndexer>(cls);
  // A caller may leave out the retry count, as the operations do.
  declare_method(cls, "_process_batches",
                 {parameter("batches"), parameter("vector_capability"),
                  parameter("max_retries", core::DEFAULT_MAX_RETRIES)},
                 &steps::Adapter<&core::VectorDBIndexer::process_batches>::call_own);
  m.attr("VectorDBIndexer") = cls;
}

}  // namespace

HostedVectorDBIndexer hosted_vector_indexer(py::handle self) {
  // Built anew for each operation, so a change to the object's retryable_exceptions takes effect
  // at the next call. The class name of self is passed along, so a subclass appears under its own
  // name.
  HostedVectorDBIndexer indexer(
      py::reinterpret_borrow<py::object>(self),
      core::VectorDBIndexer(type_name(self), std::make_shared<HostStoreFailures>(self.attr("retryable_exceptions")),
                            host_stderr_progress(), wait_without_the_gil));
  // An object of a subclass may replace steps: the core asks it once per step.
  if (!py::type::handle_of(self).is(names().indexer)) indexer.open_steps_to_host();
  return indexer;
}

py::function vector_indexer_replacement(const core::VectorDBIndexer& self, const char* name) {
  // The core knows only its own base type. An indexer with no Python object behind it fails this
  // cast and gets an empty function, meaning that no step is replaced.
  const auto* hosted = dynamic_cast<const HostedVectorDBIndexer*>(&self);
  return hosted ? replacement_below(hosted->python(), name, names().indexer) : py::function();
}

void bind_indexer(py::module_& root) {
  // Made first, because the graph and vector classes below are both created with it as their base.
  py::object base_indexer = bind_base_indexer(root);
  bind_graph_rag_base(root, base_indexer);
  bind_schema_validator(root);
  bind_vector_db_utils(root);
  bind_vector_db_indexer(root, base_indexer);
  bind_graph_indexer(root);
}

}  // namespace sorvane::bindings
