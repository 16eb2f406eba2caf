// The knowledge-graph side of the indexers:
//   sorvane.platform.graph_index   text nodes, the three path extractors, the chat model and the
//                                  property graph index that runs extractors and writes a store
//   sorvane.platform.datastore     the graph stores (SQLite, and Neo4j over HTTP)
//   sorvane.indexer.graph.llama_index_graph_rag_indexer  the graph RAG indexer
//   sorvane.indexer.graph.light_rag_graph_rag_indexer    the LightRAG indexer
//   sorvane.indexer.graph.graphiti_graph_rag_indexer     the Graphiti indexer
//
// Extractors, models and stores written in Python are accepted as duck types: an extractor is
// called with the node list and answers it (adding triplets to each node's `kg_triplets`), a
// model answers `complete(prompt)`, an embedding model `invoke(texts)`, a store offers
// `upsert_nodes(nodes)` and the coroutine `delete_by_document_id(document_id=...)`.
//
// The three indexers live in the core (sorvane/indexer/graph); here their classes convert the
// arguments and adapt the host's index and stores to the core's interfaces.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/argument_errors.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/index_signatures.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "common/python_truth.hpp"
#include "indexer/host_graph_index_parts.hpp"
#include "indexer/graphiti_indexer_steps.hpp"
#include "indexer/host_graphiti_store.hpp"
#include "indexer/host_light_rag_store.hpp"
#include "indexer/host_property_graph_index.hpp"
#include "indexer/llama_index_indexer_steps.hpp"
#include "platform/graph_index/chat_llm.hpp"
#include "platform/graph_index/implicit_path_extractor.hpp"
#include "platform/graph_index/index_node.hpp"
#include "platform/graph_index/llm_path_extractor.hpp"
#include "platform/graph_index/neo4j_property_graph.hpp"
#include "platform/graph_index/property_graph_index.hpp"
#include "platform/graph_index/sqlite_property_graph.hpp"
#include "platform_stores.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"
#include "sorvane/indexer/graph/graphiti_graph_rag_indexer.hpp"
#include "sorvane/indexer/graph/light_rag_graph_rag_indexer.hpp"
#include "sorvane/indexer/graph/llama_index_graph_rag_indexer.hpp"

namespace sorvane::bindings {

namespace {

namespace gi = platform::graph_index;

// The classes are bound in native modules but shown under these public names, through
// set_public_module, make_class and the enum's module argument.
constexpr const char* kGraphModule = "sorvane.platform.graph_index";
constexpr const char* kStoreModule = "sorvane.platform.datastore";
constexpr const char* kIndexerModule = "sorvane.indexer.graph.llama_index_graph_rag_indexer";

py::object uuid4_text() { return py::str(py::module_::import("uuid").attr("uuid4")()); }
bool truthy(py::handle value) { return truth_of(value); }

// --- nodes -----------------------------------------------------------------------------------

struct TextNode {
  // The fields hold whatever Python assigned, without conversion; index_node_of takes the text of
  // id_, text and ref_doc_id when a node is written. An integer id therefore stays an integer for
  // the extractors and becomes text in the store.
  py::object id_;
  py::object text;
  py::object metadata;
  py::object metadata_mode;
  py::object relationships;  // dict of relation name -> node id, or None
  py::object ref_doc_id;     // the document the node came from, or None
  py::list kg_triplets;      // (subject, relation, object); entities as name or (name, type)
};

// The entity form used in kg_triplets: a (name, label) tuple.
py::tuple entity_to(const gi::Entity& entity) { return py::make_tuple(entity.name, entity.label); }

// --- models ----------------------------------------------------------------------------------

struct ChatModel {
  // Shared, so that a NativeModel can hold the client for the length of an extraction, whatever
  // happens to the Python object.
  std::shared_ptr<gi::ChatLlm> llm;
};

using Names = std::optional<std::vector<std::string>>;

// --- extractors ------------------------------------------------------------------------------

struct ImplicitPathExtractor {};  // stateless: the triplets come from the nodes

// The settings the two model-driven extractors share. Their constructors fill it by position, so
// moving a field here means changing both initialisers as well.
struct LlmPathExtractor {
  py::object llm;
  // Unset and empty are different values: unset is shown to Python as None, an empty list as an
  // empty list.
  Names entity_types;
  Names relation_types;
  Json schema;  // null when none
  bool strict = false;
  long num_workers = 4;
  long max_triplets = 10;
};
// Adds no field. It is a separate type so that the binding can give this class its own constructor
// and property names over the same data.
struct SchemaLLMPathExtractor : LlmPathExtractor {};
struct DynamicLLMPathExtractor : LlmPathExtractor {};

// A chat model of this module, asked without the GIL from several threads at once.
class NativeModel : public gi::LlmPathExtractor::Model {
 public:
  explicit NativeModel(std::shared_ptr<gi::ChatLlm> llm) : llm_(std::move(llm)) {}
  std::string complete(const std::string& prompt) override { return llm_->complete(prompt); }
  bool concurrent() const override { return true; }

 private:
  std::shared_ptr<gi::ChatLlm> llm_;
};

// A host model: `complete(prompt)` (a coroutine or not), answering a str or an object with
// `text`; asked under the GIL.
class HostModel : public gi::LlmPathExtractor::Model {
 public:
  explicit HostModel(py::object llm) : llm_(std::move(llm)) {}
  std::string complete(const std::string& prompt) override {
    // run_llm_extractor releases the GIL around the extraction, so it has to be taken again before
    // Python is called.
    GilAcquire gil;
    return call_host([&] {
      py::object answer = run_sync(llm_.attr("complete"), py::make_tuple(prompt), py::dict());
      // Text is taken as it is. Another answer gives its text attribute when it has one, and is
      // otherwise turned into text by str().
      if (!py::isinstance<py::str>(answer) && py::hasattr(answer, "text")) answer = answer.attr("text");
      return py::str(answer).cast<std::string>();
    });
  }
  // Tells the extraction not to ask from several threads at once, since nothing is known about how
  // a host object bears that.
  bool concurrent() const override { return false; }

 private:
  py::object llm_;
};

// JSON arrays come back as lists, while kg_triplets holds tuples, hence the conversion.
py::tuple entity_to_python(const Json& entity) { return py::tuple(to_python(entity)); }

// Expects a JSON array of subject, relation and object, where the two ends are arrays themselves.
py::tuple triplet_to_python(const Json& triplet) {
  return py::make_tuple(entity_to_python(triplet[0]), to_python(triplet[1]), entity_to_python(triplet[2]));
}

// Works in three phases: the node texts are copied out, the model is asked with the GIL released,
// and the triplets are put on the nodes. In the middle phase Python is reached through HostModel,
// which takes the GIL for itself.
py::list run_llm_extractor(const LlmPathExtractor& extractor, py::list nodes) {
  const gi::LlmPathExtractor core({extractor.entity_types, extractor.relation_types, extractor.schema,
                                   extractor.strict, extractor.num_workers, extractor.max_triplets});
  std::vector<std::string> texts;
  for (auto item : nodes) texts.push_back(py::str(item.attr("text")).cast<std::string>());
  std::unique_ptr<gi::LlmPathExtractor::Model> model;
  // A chat model of this module is asked directly, without a detour through Python. Another object
  // is wrapped as a host model, and None leaves model empty, so the extraction receives a null
  // pointer.
  if (py::isinstance<ChatModel>(extractor.llm))
    model = std::make_unique<NativeModel>(extractor.llm.cast<ChatModel&>().llm);
  else if (!extractor.llm.is_none())
    model = std::make_unique<HostModel>(extractor.llm);
  std::vector<std::vector<gi::Triplet>> found;
  {
    GilRelease release;
    found = core.extract(texts, model.get());
  }
  for (size_t i = 0; i < found.size(); ++i) {
    // found[i] belongs to texts[i] and so to nodes[i]. When kg_triplets is a list, target refers
    // to that very list, so new triplets are added after those an earlier extractor left there.
    py::list target = nodes[i].attr("kg_triplets");
    for (const auto& triplet : found[i])
      target.append(py::make_tuple(entity_to(triplet.subject), triplet.relation, entity_to(triplet.object)));
  }
  // The same list goes back with its nodes changed in place, which lets extractors run one after
  // another.
  return nodes;
}

// --- graph stores ------------------------------------------------------------------------------

// Held by the binding through a pointer to the base, so a kind of store is released whole.
struct GraphStore {
  virtual ~GraphStore() = default;
  // What upsert_nodes and the deletion go through. The derived kinds also keep a typed pointer to
  // the same object, so a constructor has to set both.
  std::shared_ptr<gi::PropertyGraphStore> store;
  py::object llm;
  py::object embed_model;
};
struct SqliteGraphStore : GraphStore {
  std::shared_ptr<gi::SqlitePropertyGraph> sqlite;
};
struct Neo4jGraphStore : GraphStore {
  std::shared_ptr<gi::Neo4jPropertyGraph> neo4j;
};

// A node as the store writes it; the texts are the str() of the node's values.
gi::IndexNode index_node_of(py::handle item) {
  // Accepts nodes of this module's TextNode class; an object of another type fails the cast.
  auto& node = item.cast<TextNode&>();
  gi::IndexNode out;
  out.id = py::str(node.id_);
  out.text = py::str(node.text);
  out.metadata = to_json(node.metadata);
  // None leaves the document id unset instead of storing the text "None".
  if (!node.ref_doc_id.is_none()) out.ref_doc_id = py::str(node.ref_doc_id).cast<std::string>();
  // embedding is no field of TextNode. It is an attribute set on the Python object, which is why
  // it is asked for by name and may be absent.
  if (py::hasattr(item, "embedding") && !item.attr("embedding").is_none())
    out.embedding = native_value<std::vector<double>>(item.attr("embedding"));
  out.triplets = to_json(node.kg_triplets);
  return out;
}

void upsert_nodes(GraphStore& self, py::list nodes) {
  // What the store keeps must be plain values, also when an index or an indexer calling this
  // holds objects for its own call.
  HeldObjects::Pause plain;
  // The rows are converted before the store is touched, so a node that cannot be converted raises
  // with nothing written.
  std::vector<gi::IndexNode> rows;
  for (auto item : nodes) rows.push_back(index_node_of(item));
  // Declared after plain and rows, so the GIL is back before the pause ends.
  GilRelease release;
  gi::IndexNode::upsert(*self.store, rows);
}

// --- property graph index ----------------------------------------------------------------------

struct PropertyGraphIndex {
  // Stores, models and extractors are kept as plain Python objects, so a host's own classes can
  // stand beside the ones bound here.
  py::object property_graph_store;
  py::object llm;
  py::list kg_extractors;
  py::object embed_model;
  bool embed_kg_nodes = false;
  py::object vector_store;
  py::dict options;
};

// The nodes travel through the core as a handle to the Python list. The HeldObjects scope must be
// open before the handle is made and must outlast the insertion. The core index is made anew for
// each call, from the one flag it needs.
void insert_nodes(PropertyGraphIndex& self, py::list nodes) {
  HeldObjects held;
  HostGraphIndexParts parts(self.kg_extractors, self.embed_model, self.property_graph_store);
  gi::PropertyGraphIndex(self.embed_kg_nodes).insert_nodes(parts, HostGraphIndexParts::handle_of(nodes));
}

void bind_graph_platform(py::module_& root) {
  py::module_ m = native_module(root, "platform.graph_index");

  py::list modes;
  // Builds pairs such as ("ALL", "all") for Python's functional enum form. The module argument
  // makes the enum name its public module, which is also where pickle looks it up.
  for (const char* name : {"ALL", "EMBED", "LLM", "NONE"}) modes.append(py::make_tuple(name, py::str(name).attr("lower")()));
  py::object metadata_mode = py::module_::import("enum").attr("Enum")("MetadataMode", modes, py::arg("module") = kGraphModule);
  m.attr("MetadataMode") = metadata_mode;

  // dynamic_attr lets Python code set further attributes on a node; index_node_of relies on this
  // for embedding.
  py::class_<TextNode> node(m, "TextNode", py::dynamic_attr(), "A text node of the graph: id_, text and metadata.");
  declare_constructor(
      node,
      {parameter("id_", py::none()).keyword_only(), parameter("text", py::str("")).keyword_only(),
       parameter("metadata", py::none()).keyword_only(), parameter("metadata_mode", py::none()).keyword_only(),
       parameter("relationships", py::none()).keyword_only(), parameter("ref_doc_id", py::none()).keyword_only()},
      [metadata_mode](py::object id_, py::object text, py::object metadata, py::object mode, py::object relationships,
                      py::object ref_doc_id) {
        auto out = std::make_unique<TextNode>();
        // None asks for a fresh random id. Other values, an empty string included, are kept.
        out->id_ = id_.is_none() ? uuid4_text() : id_;
        out->text = text;
        // A new dict for each node, so nodes built without metadata do not share one.
        out->metadata = metadata.is_none() ? py::dict() : metadata;
        out->metadata_mode = mode.is_none() ? metadata_mode.attr("ALL") : mode;
        out->relationships = relationships;
        out->ref_doc_id = ref_doc_id;
        // Ownership passes to the binding. kg_triplets has not been set above and starts as a new
        // empty list.
        return out.release();
      });
  declare_readwrite(node, "id_", &TextNode::id_);
  declare_readwrite(node, "text", &TextNode::text);
  declare_readwrite(node, "metadata", &TextNode::metadata);
  declare_readwrite(node, "metadata_mode", &TextNode::metadata_mode);
  declare_readwrite(node, "relationships", &TextNode::relationships);
  declare_readwrite(node, "kg_triplets", &TextNode::kg_triplets);
  declare_readwrite(node, "ref_doc_id", &TextNode::ref_doc_id);
  declare_method(node, "__repr__", {}, [](py::object self) {
    const auto& node = self.cast<const TextNode&>();
    return py::str("TextNode(id_={!r}, text={!r}, metadata={!r})").format(node.id_, node.text, node.metadata);
  });
  set_public_module(node, kGraphModule);

  py::class_<ChatModel> chat(m, "OpenAILikeLLM", "A chat model over an OpenAI-style /chat/completions endpoint.");
  declare_constructor(
      chat,
      {parameter("model_name").keyword_only(), parameter("base_url", "https://api.openai.com/v1").keyword_only(),
       parameter("api_key", py::none()).keyword_only(), parameter("timeout", 120.0).keyword_only()},
      [](std::string model_name, std::string base_url, std::optional<std::string> api_key, double timeout) {
        // Without an api_key the settings carry an empty string.
        gi::ChatLlmSettings settings{std::move(model_name), std::move(base_url), api_key.value_or(""), timeout};
        return new ChatModel{std::make_shared<gi::ChatLlm>(settings)};
      });
  declare_method(
      chat, "complete", {parameter("prompt")},
      [](py::object self, std::string prompt) {
        // The reference is taken while the GIL is held. self keeps the model alive through the
        // request, and other Python threads can run meanwhile.
        auto& model = self.cast<ChatModel&>();
        GilRelease release;
        return model.llm->complete(prompt);
      },
      "The model's answer to one user message.");
  set_public_module(chat, kGraphModule);

  py::class_<ImplicitPathExtractor> implicit(m, "ImplicitPathExtractor",
                                             "Relations between nodes that the nodes already name (relationships).");
  declare_constructor(implicit, {}, [] { return new ImplicitPathExtractor(); });
  // Takes triplets from the relationships the nodes already carry, without a model. A node whose
  // relationships is None keeps its kg_triplets as they are.
  declare_method(implicit, "__call__", {parameter("nodes")}, [](py::object, py::list nodes) {
    for (auto item : nodes) {
      py::object relationships = item.attr("relationships");
      if (relationships.is_none()) continue;
      std::vector<std::pair<std::string, std::string>> named;
      for (auto [relation, other] : py::dict(relationships))
        named.emplace_back(py::str(relation).cast<std::string>(), py::str(other).cast<std::string>());
      // Opened for one node: its id goes in as a handle and comes back in the triplets as the same
      // object, not as its text. The triplets are turned into Python values before the scope
      // closes, since the handle means nothing after that.
      HeldObjects held;
      const Json node_id = HostGraphIndexParts::handle_of(item.attr("id_"));
      py::list target = item.attr("kg_triplets");
      for (const auto& triplet : gi::ImplicitPathExtractor::triplets(node_id, named))
        target.append(triplet_to_python(triplet));
    }
    return nodes;
  });
  set_public_module(implicit, kGraphModule);

  // Bound so that both extractors inherit one __call__. It has no constructor, so Python cannot
  // make an instance of it directly.
  py::class_<LlmPathExtractor> llm_base(m, "_LlmPathExtractor");
  declare_method(llm_base, "__call__", {parameter("nodes")}, [](py::object self, py::list nodes) {
    return run_llm_extractor(self.cast<const LlmPathExtractor&>(), nodes);
  });
  py::class_<SchemaLLMPathExtractor, LlmPathExtractor> schema(
      m, "SchemaLLMPathExtractor", "Triplets from a language model, kept within the possible types and the schema.");
  declare_constructor(
      schema,
      {parameter("llm").keyword_only(), parameter("possible_entities", py::none()).keyword_only(),
       parameter("possible_relations", py::none()).keyword_only(),
       parameter("kg_validation_schema", py::none()).keyword_only(), parameter("strict", true).keyword_only(),
       parameter("num_workers", 4).keyword_only(), parameter("max_triplets_per_chunk", 10).keyword_only()},
      [](py::object llm, Names possible_entities, Names possible_relations, Json kg_validation_schema, bool strict,
         long num_workers, long max_triplets_per_chunk) {
        // The inner braces fill the LlmPathExtractor base in field order. The two numbers have the
        // same type, so swapping them would still compile.
        return new SchemaLLMPathExtractor{{std::move(llm), std::move(possible_entities), std::move(possible_relations),
                                           std::move(kg_validation_schema), strict, num_workers,
                                           max_triplets_per_chunk}};
      });
  // The conversion makes a new list on each read, so editing that list does not change the
  // extractor.
  declare_readonly_property(schema, "possible_entities", [](const LlmPathExtractor& self) { return self.entity_types; });
  declare_readonly_property(schema, "possible_relations",
                            [](const LlmPathExtractor& self) { return self.relation_types; });
  declare_readonly_property(schema, "kg_validation_schema",
                            [](const LlmPathExtractor& self) { return to_python(self.schema); });
  declare_readonly(schema, "strict", &LlmPathExtractor::strict);
  declare_readonly(schema, "llm", &LlmPathExtractor::llm);
  declare_readonly(schema, "num_workers", &LlmPathExtractor::num_workers);
  declare_readonly(schema, "max_triplets_per_chunk", &LlmPathExtractor::max_triplets);
  set_public_module(schema, kGraphModule);

  py::class_<DynamicLLMPathExtractor, LlmPathExtractor> dynamic(
      m, "DynamicLLMPathExtractor", "Triplets from a language model, with the allowed types as hints.");
  declare_constructor(
      dynamic,
      {parameter("llm", py::none()).keyword_only(), parameter("max_triplets_per_chunk", 10).keyword_only(),
       parameter("num_workers", 4).keyword_only(), parameter("allowed_entity_types", py::none()).keyword_only(),
       parameter("allowed_relation_types", py::none()).keyword_only()},
      [](py::object llm, long max_triplets_per_chunk, long num_workers, Names allowed_entity_types,
         Names allowed_relation_types) {
        // The arguments come in another order than the fields: the limit and the worker count
        // stand before the types in the signature but last in the base. Json() is the null schema
        // and false the strict flag, which this class does not offer as settings.
        return new DynamicLLMPathExtractor{{std::move(llm), std::move(allowed_entity_types),
                                            std::move(allowed_relation_types), Json(), false, num_workers,
                                            max_triplets_per_chunk}};
      });
  declare_readonly_property(dynamic, "allowed_entity_types",
                            [](const LlmPathExtractor& self) { return self.entity_types; });
  declare_readonly_property(dynamic, "allowed_relation_types",
                            [](const LlmPathExtractor& self) { return self.relation_types; });
  declare_readonly(dynamic, "llm", &LlmPathExtractor::llm);
  declare_readonly(dynamic, "num_workers", &LlmPathExtractor::num_workers);
  declare_readonly(dynamic, "max_triplets_per_chunk", &LlmPathExtractor::max_triplets);
  set_public_module(dynamic, kGraphModule);

  py::class_<PropertyGraphIndex> index(m, "PropertyGraphIndex",
                                       "Runs its extractors over inserted nodes and writes nodes and triplets to the "
                                       "property graph store.");
  declare_static_method(
      index, "from_existing",
      {parameter("property_graph_store").keyword_only(), parameter("llm", py::none()).keyword_only(),
       parameter("kg_extractors", py::none()).keyword_only(), parameter("embed_model", py::none()).keyword_only(),
       parameter("embed_kg_nodes", true).keyword_only(), parameter("vector_store", py::none()).keyword_only(),
       extra_keywords("kwargs")},
      [](py::object property_graph_store, py::object llm, py::object kg_extractors, py::object embed_model,
         bool embed_kg_nodes, py::object vector_store, py::kwargs kwargs) {
        PropertyGraphIndex out;
        out.property_graph_store = property_graph_store;
        out.llm = llm;
        // A list is kept by reference, so extractors the caller adds to it later count as well;
        // another iterable is turned into a list. None gives an index without extractors.
        out.kg_extractors = kg_extractors.is_none() ? py::list() : py::list(kg_extractors);
        out.embed_model = embed_model;
        out.embed_kg_nodes = embed_kg_nodes;
        out.vector_store = vector_store;
        out.options = py::dict(kwargs);
        return out;
      },
      "An index over an existing property graph store.");
  declare_method(index, "insert_nodes", {parameter("nodes")},
                 [](py::object self, py::list nodes) { insert_nodes(self.cast<PropertyGraphIndex&>(), nodes); });
  declare_readonly(index, "property_graph_store", &PropertyGraphIndex::property_graph_store);
  declare_readonly(index, "llm", &PropertyGraphIndex::llm);
  declare_readonly(index, "kg_extractors", &PropertyGraphIndex::kg_extractors);
  declare_readonly(index, "embed_model", &PropertyGraphIndex::embed_model);
  declare_readonly(index, "embed_kg_nodes", &PropertyGraphIndex::embed_kg_nodes);
  declare_readonly(index, "vector_store", &PropertyGraphIndex::vector_store);
  set_public_module(index, kGraphModule);

  // Graph stores.
  py::module_ stores = native_module(root, "platform.datastore");
  // A small awaitable around one native call, which serves as its own iterator. The first step
  // runs the call and ends the iteration with the result, so the awaiting code is not suspended in
  // between.
  py::class_<DeferredCall> deferred(m, "_DeferredCall");
  declare_method(deferred, "__await__", {}, [](py::object self) { return self; });
  declare_method(deferred, "__iter__", {}, [](py::object self) { return self; });
  declare_method(deferred, "__next__", {}, [](py::object self) -> py::object {
    auto& call = self.cast<DeferredCall&>();
    // A second step, or a step after close, ends at once, with None as the result.
    if (call.done) throw py::stop_iteration();
    // Set before the call, so a call that throws is not run again by a further step.
    call.done = true;
    py::object value = call.call();
    // await takes its result from StopIteration. The value is wrapped in a one-element tuple
    // because a bare tuple would be spread over the exception's arguments: a result (1, 2) would
    // come out as 1.
    PyErr_SetObject(PyExc_StopIteration, py::make_tuple(value).ptr());
    throw py::error_already_set();
  });
  // Part of the coroutine protocol. Closing before the first step means the call is not made at
  // all.
  declare_method(deferred, "close", {}, [](py::object self) { self.cast<DeferredCall&>().done = true; });

  py::class_<GraphStore> base(stores, "LlamaIndexGraphRAGDataStore",
                              "A property graph store kept in SQLite (path None: in memory); llm and embed_model are "
                              "the models the graph indexer uses.");
  declare_constructor(
      base,
      {parameter("persist_path", py::none()).keyword_only(), parameter("lm_invoker", py::none()).keyword_only(),
       parameter("em_invoker", py::none()).keyword_only()},
      [](py::object persist_path, py::object lm_invoker, py::object em_invoker) -> GraphStore* {
        // None becomes an empty path, which asks for a store in memory.
        const std::string path = persist_path.is_none() ? std::string() : path_from_python(persist_path, "persist_path");
        // The Python class is bound to GraphStore, so the SQLite kind is returned through the base
        // pointer. The lambda states its return type for that reason, and the virtual destructor
        // releases the derived part.
        auto out = std::make_unique<SqliteGraphStore>();
        out->sqlite = std::make_shared<gi::SqlitePropertyGraph>(path);
        out->store = out->sqlite;
        out->llm = lm_invoker;
        out->embed_model = em_invoker;
        return out.release();
      });
  // Writable, so the models can be set after the store is made. graph_indexer_init reads them
  // while an indexer is being built, so a later change does not reach an existing indexer.
  declare_readwrite(base, "llm", &GraphStore::llm);
  declare_readwrite(base, "embed_model", &GraphStore::embed_model);
  declare_method(
      base, "upsert_nodes", {parameter("nodes")},
      [](py::object self, py::list nodes) { upsert_nodes(self.cast<GraphStore&>(), nodes); },
      "Writes the nodes and the triplets found in them.");
  declare_method(
      base, "delete_by_document_id", {parameter("document_id").keyword_only(), extra_keywords("kwargs")},
      [](py::object self, py::object document_id, py::kwargs) {
        // Nothing is removed here: the work waits until the returned object is awaited. The
        // closure holds self and document_id, so the store lives on even if the caller drops it.
        DeferredCall call;
        call.call = [self, document_id]() -> py::object {
          auto& store = self.cast<GraphStore&>();
          // Turned into native text while the GIL is held, because the deletion below runs without
          // it.
          const std::string id = py::str(document_id);
          size_t removed = 0;
          {
            GilRelease release;
            removed = store.store->delete_by_document_id(id);
          }
          // The awaited result is the number the store reports as removed.
          return py::int_(removed);
        };
        return call;
      },
      "A coroutine-like awaitable that removes the document's chunks, their relations and orphaned entities.");
  declare_method(base, "get_triplets", {}, [](py::object self) {
    // The Neo4j class inherits this method, so the kind of store is checked at run time, and a
    // store of another kind raises TypeError.
    auto* sqlite = dynamic_cast<gi::SqlitePropertyGraph*>(self.cast<GraphStore&>().store.get());
    if (!sqlite) throw py::type_error("Reading triplets back needs the SQLite store");
    py::list out;
    for (const auto& t : sqlite->triplets()) out.append(py::make_tuple(entity_to(t.subject), t.relation, entity_to(t.object)));
    return out;
  });
  declare_method(base, "get_nodes", {}, [](py::object self) {
    // The same limit as in get_triplets: chunks are read back from SQLite alone.
    auto* sqlite = dynamic_cast<gi::SqlitePropertyGraph*>(self.cast<GraphStore&>().store.get());
    if (!sqlite) throw py::type_error("Reading nodes back needs the SQLite store");
    py::list out;
    for (const auto& chunk : sqlite->chunks()) {
      py::dict item;
      item["id"] = chunk.id;
      item["text"] = chunk.text;
      item["metadata"] = to_python(chunk.metadata);
      item["embedding"] = chunk.embedding;
      out.append(item);
    }
    return out;
  });
  set_public_module(base, kStoreModule);

  // Inherits upsert_nodes, delete_by_document_id and the two model attributes; the constructor
  // alone is its own.
  py::class_<Neo4jGraphStore, GraphStore> neo4j(stores, "LlamaIndexNeo4jGraphRAGDataStore",
                                                 "A property graph store in Neo4j, over its HTTP Cypher endpoint.");
  declare_constructor(
      neo4j,
      {parameter("url").keyword_only(), parameter("username", py::none()).keyword_only(),
       parameter("password", py::none()).keyword_only(), parameter("database", "neo4j").keyword_only(),
       parameter("lm_invoker", py::none()).keyword_only(), parameter("em_invoker", py::none()).keyword_only()},
      [](std::string url, std::optional<std::string> username, std::optional<std::string> password, std::string database,
         py::object lm_invoker, py::object em_invoker) {
        gi::Neo4jSettings settings;
        settings.url = std::move(url);
        // Missing credentials become empty strings in the settings.
        settings.username = username.value_or("");
        settings.password = password.value_or("");
        settings.database = std::move(database);
        auto out = std::make_unique<Neo4jGraphStore>();
        out->neo4j = std::make_shared<gi::Neo4jPropertyGraph>(settings);
        // The inherited operations read store, so it has to point at the same graph.
        out->store = out->neo4j;
        out->llm = lm_invoker;
        out->embed_model = em_invoker;
        return out.release();
      });
  set_public_module(neo4j, kStoreModule);
}

// --- the graph RAG indexer -----------------------------------------------------------------------

namespace ig = indexer::graph;
using ig::LlamaIndexGraphRAGIndexer;

// Python objects that bind_graph_indexer finds once and the functions below use. They are null
// until then.
struct GraphNames {
  py::object logger;
  py::object neo4j_store;
  py::object graph_module;
};

GraphNames& graph_names() {
  static auto* instance = new GraphNames();  // never destroyed: outlives the interpreter
  return *instance;
}

// Options of a call (**kwargs) as the core passes them on; their values come back as the very
// objects while the call's HeldObjects scope is open.
Json call_options(const py::kwargs& kwargs) {
  Json out = Json::object();
  for (auto [key, value] : kwargs) out[text_to_utf8(key)] = to_json(value);
  return out;
}

// Builds the default extractors: the implicit one first, then one model-driven extractor whose
// kind the core picks. graph_indexer_init calls this through the instance, so a subclass can
// supply others.
py::list build_kg_extractors(py::object, py::object llama_index_llm, py::object allowed_entity_types,
                             py::object allowed_relation_types, py::object kg_validation_schema, py::object strict_mode,
                             py::object max_triplets_per_chunk, py::object num_workers) {
  py::module_ graph = graph_names().graph_module;
  py::list extractors;
  extractors.append(graph.attr("ImplicitPathExtractor")());
  // The core decides from yes-or-no facts and does not see the objects. "Given" and "has" differ
  // for an empty schema: {} counts as given but has no content.
  LlamaIndexGraphRAGIndexer::ExtractorFacts facts;
  facts.strict_mode = truthy(strict_mode);
  facts.has_allowed_entity_types = truthy(allowed_entity_types);
  facts.has_allowed_relation_types = truthy(allowed_relation_types);
  facts.kg_validation_schema_given = !kg_validation_schema.is_none();
  facts.has_kg_validation_schema = truthy(kg_validation_schema);
  const auto plan = LlamaIndexGraphRAGIndexer::plan_extractors(facts);
  if (plan.schema_guided) {
    // Runs before the extractor is built, so a schema the validator refuses stops the
    // construction.
    if (plan.validate_schema)
      py::module_::import("sorvane._native.indexer.graph.utils.schema_validator")
          .attr("validate_kg_schema")(py::arg("kg_validation_schema") = kg_validation_schema,
                                      py::arg("allowed_entity_types") = allowed_entity_types,
                                      py::arg("allowed_relation_types") = allowed_relation_types);
    // None stands for an open set. A closed set is handed over as a list, whatever iterable the
    // caller used.
    py::object entities = plan.closed_entity_types ? py::object(py::list(allowed_entity_types)) : py::none();
    py::object relations = plan.closed_relation_types ? py::object(py::list(allowed_relation_types)) : py::none();
    extractors.append(graph.attr("SchemaLLMPathExtractor")(
        py::arg("llm") = llama_index_llm, py::arg("possible_entities") = entities, py::arg("possible_relations") = relations,
        py::arg("kg_validation_schema") = kg_validation_schema, py::arg("strict") = true,
        py::arg("num_workers") = num_workers, py::arg("max_triplets_per_chunk") = max_triplets_per_chunk));
  } else {
    // Here the types are passed on as they came, to serve as hints, and no schema goes along.
    extractors.append(graph.attr("DynamicLLMPathExtractor")(
        py::arg("llm") = llama_index_llm, py::arg("max_triplets_per_chunk") = max_triplets_per_chunk,
        py::arg("num_workers") = num_workers, py::arg("allowed_entity_types") = allowed_entity_types,
        py::arg("allowed_relation_types") = allowed_relation_types));
  }
  return extractors;
}

// The extractor step's answer: a list (or tuple) of extractors, each called with the nodes.
// Anything else is refused naming the step before the index holds it.
py::object extractors_answer(py::object answer) {
  // The loop below ends at the first entry that cannot be called: with [extractor, None] the
  // second entry makes the answer unusable. An empty list passes.
  bool usable = py::isinstance<py::list>(answer) || py::isinstance<py::tuple>(answer);
  for (size_t i = 0; usable && i < py::len(answer); ++i) usable = PyCallable_Check(answer[py::int_(i)].ptr());
  if (!usable) StepResult(std::move(answer), "_build_kg_extractors").refuse("list[TransformComponent]");
  return answer;
}

void graph_indexer_init(py::object self, py::object graph_store, py::object llama_index_llm,
                        py::object allowed_entity_types, py::object allowed_relation_types,
                        py::object kg_validation_schema, py::object strict_mode, py::object kg_extractors,
                        py::object embed_model, py::object vector_store, py::object max_triplets_per_chunk,
                        py::object num_workers, py::kwargs kwargs) {
  // Read before anything is set, so a store without these attributes raises AttributeError with
  // the instance still untouched.
  py::object store_llm = graph_store.attr("llm");
  py::object store_embed = graph_store.attr("embed_model");
  LlamaIndexGraphRAGIndexer::SetupFacts facts;
  facts.strict_mode = truthy(strict_mode);
  facts.has_allowed_entity_types = truthy(allowed_entity_types);
  facts.has_kg_validation_schema = truthy(kg_validation_schema);
  facts.llm_given = truthy(llama_index_llm);
  facts.store_has_llm = truthy(store_llm);
  facts.embed_model_given = truthy(embed_model);
  facts.store_has_embed_model = truthy(store_embed);
  // Present means not None, while given follows Python's truth rules: a model object that counts
  // as false is present but not given.
  facts.embed_model_present = !embed_model.is_none();
  // From here on setup decides which models are used, the strict mode in force and whether the
  // graph's nodes are embedded; the raw strict_mode argument is not used again.
  const auto setup = LlamaIndexGraphRAGIndexer::plan(facts);
  if (setup.use_store_llm) llama_index_llm = store_llm;
  if (setup.use_store_embed_model) embed_model = store_embed;
  // Extractors from the caller are taken without a check. Otherwise the step receives the model
  // and strict mode settled above, and its answer is checked before the index gets it.
  if (kg_extractors.is_none())
    kg_extractors = extractors_answer(self.attr("_build_kg_extractors")(
        py::arg("llama_index_llm") = llama_index_llm, py::arg("allowed_entity_types") = allowed_entity_types,
        py::arg("allowed_relation_types") = allowed_relation_types,
        py::arg("kg_validation_schema") = kg_validation_schema, py::arg("strict_mode") = setup.strict_mode,
        py::arg("max_triplets_per_chunk") = max_triplets_per_chunk, py::arg("num_workers") = num_workers));
  {
    // The names assigned below must not also come in as extra options, or the assignments would
    // replace them without notice. The JSON form of the options serves this check alone, so the
    // scope closes before the index is built.
    HeldObjects held;
    const Json options = call_options(kwargs);
    for (const char* name : {"llm", "kg_extractors", "embed_model", "embed_kg_nodes", "property_graph_store", "vector_store"})
      ig::refuse_given_twice(options, "from_existing", name);
  }
  py::dict call(kwargs);
  call["llm"] = llama_index_llm;
  call["kg_extractors"] = kg_extractors;
  call["embed_model"] = embed_model;
  call["embed_kg_nodes"] = setup.embed_kg_nodes;
  call["property_graph_store"] = graph_store;
  call["vector_store"] = vector_store;
  // The instance is changed last, after the steps that may refuse the arguments. _insert_nodes
  // later uses _index, while keeps_node_metadata and the deletion use _graph_store.
  self.attr("_index") = graph_names().graph_module.attr("PropertyGraphIndex").attr("from_existing")(**call);
  self.attr("_graph_store") = graph_store;
  self.attr("_strict_mode") = setup.strict_mode;
}

// A Neo4j store keeps the nodes' metadata as properties; the others keep none.
bool keeps_node_metadata(py::handle self) {
  return py::isinstance(self.attr("_graph_store"), graph_names().neo4j_store);
}

// The node builder as callers reach it, with its defaults and further options (ignored).
py::object create_text_nodes(py::object self, steps::Taken<const std::vector<model::Element>&> elements, bool include_metadata,
                             Json document_id, Json chunk_id, py::kwargs) {
  return steps::Adapter<&LlamaIndexGraphRAGIndexer::text_nodes>::call_own(
             std::move(self), std::move(elements), include_metadata, std::move(document_id), std::move(chunk_id))
      .value;
}

void insert_graph_nodes(py::object self, py::object nodes) {
  // The core receives the insertion as a callback. _index is looked up when that callback runs, so
  // an index replaced on the instance is the one used.
  LlamaIndexGraphRAGIndexer::insert_nodes([&] { call_host([&] { self.attr("_index").attr("insert_nodes")(nodes); }); });
}

py::dict graph_index_file_chunks(py::object self, py::object elements, py::object file_id, py::kwargs kwargs) {
  // The scope comes first. Values that to_json passes as handles must still resolve when to_python
  // builds the result, and the return expression is evaluated before the locals are destroyed.
  HeldObjects held;
  HostPropertyGraphIndex index(self);
  const HostedLlamaIndexIndexer indexer(self);
  // resolve_entities is passed as a callback and found through the instance, so a subclass's
  // version runs; the one declared for this class does nothing.
  return to_python(indexer.index_file_chunks(index, to_json(elements), to_json(file_id), call_options(kwargs),
                                             [&] { call_host([&] { self.attr("resolve_entities")(); }); }));
}

py::object graph_delete_file_chunks(py::object self, py::object file_id, py::kwargs kwargs) {
  HeldObjects held;
  // Deletion needs the store but not the index, so the core's static function is called without an
  // indexer object.
  HostGraphDocumentStore store(self.attr("_graph_store"));
  return to_python(LlamaIndexGraphRAGIndexer::delete_file_chunks(store, to_json(file_id), call_options(kwargs)));
}

// An operation the indexer does not support: raises at once, whatever the arguments.
py::object unsupported(const char* name, const std::string& class_name = LlamaIndexGraphRAGIndexer::CLASS_NAME) {
  // The closure outlives this call, so it keeps its own copies of the operation and class names.
  const std::string operation = name;
  return declared_function(
      name, {extra_positional("args"), extra_keywords("kwargs")},
      [operation, class_name](py::args, py::kwargs) -> py::object { ig::raise_not_implemented(operation, class_name); },
      Shown{index_operation_signature(name)});
}

// The paging read, unsupported like the rest; its documentation keeps the parameters the
// supported indexers take.
py::object unsupported_get_file_chunks(const std::string& class_name) {
  return declared_function(
      "get_file_chunks", {extra_positional("args"), extra_keywords("kwargs")},
      [class_name](py::args, py::kwargs) -> py::object { ig::raise_not_implemented("get_file_chunks", class_name); },
      Shown{index_operation_signature("get_file_chunks")},
      "Not supported by this indexer: raises NotImplementedError whatever the arguments.");
}

// An indexer class made from a namespace. Declared operations are put in once the class is made
// (a declared method belongs to its class), each in the place its name took in the namespace, so
// the class lists its operations in the order given. The constructor is no declared method: the
// binding library takes a function named __init__ for the constructor of one of its own classes,
// so these plain classes bind theirs under another name.
class IndexerClass {
 public:
  explicit IndexerClass(const char* doc) { ns_["__doc__"] = doc; }

  template <class F>
  void declare(const char* name, std::vector<DeclaredParameter> parameters, F callable) {
    // A Python dict keeps a key's position when its value is replaced, so this placeholder fixes
    // where the method will be listed.
    ns_[name] = py::none();
    // Run later by make. The parameters are moved out on that run, so a stored declaration serves
    // for one class. name is kept as a bare pointer and must stay valid until then, as a string
    // literal does.
    declared_.push_back([name, parameters = std::move(parameters), callable](py::object& cls) mutable {
      declare_method(cls, name, std::move(parameters), callable);
    });
  }

  // For functions that need no class to belong to: they go into the namespace at once and are
  // there when the class is made.
  void put(const char* name, py::object function) { ns_[name] = method(std::move(function)); }
  // A place in the order for a method put in once the class is made (a step).
  void reserve(const char* name) { ns_[name] = py::none(); }

  py::object make(const char* name, py::object base, const char* module_path) {
    // The class has to exist before the stored declarations can run. Names set aside by reserve
    // still hold None when make returns, and its caller has to fill them.
    py::object cls = make_class(name, py::make_tuple(std::move(base)), ns_, module_path);
    for (auto& declare : declared_) declare(cls);
    return cls;
  }

 private:
  py::dict ns_;
  std::vector<std::function<void(py::object&)>> declared_;
};

// The default resolve_entities of the three indexers. It exists as a method so that a subclass can
// put work there.
void nothing_to_resolve(py::object) {}

// --- the LightRAG graph RAG indexer --------------------------------------------------------------

constexpr const char* kLightRAGModule = "sorvane.indexer.graph.light_rag_graph_rag_indexer";
// Taken from the core, so that the Python class and its not-implemented errors carry the same
// name.
constexpr const char* kLightRAG = ig::LightRAGGraphRAGIndexer::CLASS_NAME;

// Initialises the store as part of construction, so a failure there makes the constructor fail.
// The core indexer lives for this one call; what lasts is _graph_store, from which later calls
// build their own.
void light_rag_init(py::object self, py::object graph_store) {
  self.attr("_graph_store") = graph_store;
  HostLightRAGStore store(graph_store);
  ig::LightRAGGraphRAGIndexer(store).initialize();
}

// Extra keywords are accepted and dropped; the core takes the elements and the file id. The result
// becomes Python values while the scope is still open.
py::dict light_rag_index_file_chunks(py::object self, py::object elements, py::object file_id, py::kwargs) {
  HeldObjects held;
  HostLightRAGStore store(self.attr("_graph_store"));
  return to_python(ig::LightRAGGraphRAGIndexer(store).index_file_chunks(to_json(elements), to_json(file_id)));
}

// The same frame as for indexing: open the scope, adapt the store, call the core, convert back
// before the scope closes.
py::object light_rag_delete_file_chunks(py::object self, py::object file_id, py::kwargs) {
  HeldObjects held;
  HostLightRAGStore store(self.attr("_graph_store"));
  return to_python(ig::LightRAGGraphRAGIndexer(store).delete_file_chunks(to_json(file_id)));
}

// The signature asks for a file id, but it is not used: the chunk id alone picks what is deleted.
py::object light_rag_delete_chunk(py::object self, py::object chunk_id, py::object, py::kwargs) {
  HeldObjects held;
  HostLightRAGStore store(self.attr("_graph_store"));
  return to_python(ig::LightRAGGraphRAGIndexer(store).delete_chunk(to_json(chunk_id)));
}

// The calls on cls stand in the order in which the class will list its operations, supported and
// unsupported ones mixed. The base class comes from bind_graph_indexer, which fetches it once.
void bind_light_rag_indexer(py::module_& root, py::object base) {
  py::module_ m = native_module(root, "indexer.graph.light_rag_graph_rag_indexer");
  IndexerClass cls(
      "Writes a file's chunks into a LightRAG graph store (texts under their chunk ids, then the file linked to "
      "them) and deletes a file's content or one chunk.");
  cls.put("__init__", declared_function("__init__",
                                            {parameter("self"),
                                             parameter("graph_store")
                                                 .means("the LightRAG data store the chunks are indexed into")},
                                            &light_rag_init));
  cls.declare("resolve_entities", {}, &nothing_to_resolve);
  cls.declare("index_file_chunks", {parameter("elements"), parameter("file_id"), extra_keywords("kwargs")},
              &light_rag_index_file_chunks);
  cls.put("get_file_chunks", unsupported_get_file_chunks(kLightRAG));
  cls.declare("delete_file_chunks", {parameter("file_id"), extra_keywords("kwargs")}, &light_rag_delete_file_chunks);
  // A function is made for each name, so the error can say which operation was called.
  for (const char* name : {"index_chunks", "index_chunk", "get_chunk", "update_chunk", "update_chunk_metadata"})
    cls.put(name, unsupported(name, kLightRAG));
  cls.declare("delete_chunk", {parameter("chunk_id"), parameter("file_id"), extra_keywords("kwargs")},
              &light_rag_delete_chunk);
  m.attr(kLightRAG) = cls.make(kLightRAG, base, kLightRAGModule);
}

// --- the Graphiti graph RAG indexer --------------------------------------------------------------

constexpr const char* kGraphitiModule = "sorvane.indexer.graph.graphiti_graph_rag_indexer";
// As with kLightRAG, the core's name serves both the class and its errors.
constexpr const char* kGraphiti = ig::GraphitiGraphRAGIndexer::CLASS_NAME;

// The Graphiti indexer for one call, over the instance's store; the call's values are held.
template <class Operation>
py::object with_graphiti(py::handle self, Operation operation) {
  // Declared before the indexer and so destroyed after it. The operation turns its arguments into
  // JSON when it is called, and its result becomes a Python object in the return expression, both
  // within this scope.
  HeldObjects held;
  // self is a borrowed handle, so the indexer is given a reference of its own.
  HostedGraphitiIndexer indexer(py::reinterpret_borrow<py::object>(self));
  return to_python(operation(indexer));
}

void graphiti_init(py::object self, py::object graph_store) {
  {
    // The name is checked before the store is set, so a refused store leaves a new instance
    // without _graph_store. A store that has no index_name at all raises AttributeError here.
    HeldObjects held;
    ig::GraphitiGraphRAGIndexer::check_index_name(to_json(graph_store.attr("index_name")));
  }
  self.attr("_graph_store") = graph_store;
}

py::object graphiti_index(py::object self, py::object elements, py::kwargs kwargs) {
  // The conversions stand inside the lambda because they need the scope with_graphiti opens; done
  // out here, they would run before that scope exists.
  return with_graphiti(self, [&](auto& indexer) { return indexer.index(to_json(elements), call_options(kwargs)); });
}

py::dict graphiti_index_file_chunks(py::object self, py::object elements, py::object file_id, py::kwargs kwargs) {
  return with_graphiti(self, [&](auto& indexer) {
    return indexer.index_file_chunks(to_json(elements), to_json(file_id), call_options(kwargs));
  });
}

py::object graphiti_index_chunks(py::object self, py::object elements, py::kwargs kwargs) {
  return with_graphiti(self,
                       [&](auto& indexer) { return indexer.index_chunks(to_json(elements), call_options(kwargs)); });
}

// A single element goes to a core operation of its own; it is not wrapped in a list for
// index_chunks.
py::object graphiti_index_chunk(py::object self, py::object element, py::kwargs kwargs) {
  return with_graphiti(self, [&](auto& indexer) { return indexer.index_chunk(to_json(element), call_options(kwargs)); });
}

py::object graphiti_delete_file_chunks(py::object self, py::object file_id, py::kwargs kwargs) {
  return with_graphiti(
      self, [&](auto& indexer) { return indexer.delete_file_chunks(to_json(file_id), call_options(kwargs)); });
}

// As in the LightRAG class, the file id is accepted but the chunk id decides.
py::object graphiti_delete_chunk(py::object self, py::object chunk_id, py::object, py::kwargs) {
  return with_graphiti(self, [&](auto& indexer) { return indexer.delete_chunk(to_json(chunk_id)); });
}

// Ids that were left out arrive as None and go on to the core as they are; which of them must be
// given is not decided here.
py::object graphiti_delete(py::object self, py::object file_id, py::object chunk_id, py::object entity_id, py::kwargs) {
  return with_graphiti(self, [&](auto& indexer) {
    return indexer.remove(to_json(file_id), to_json(chunk_id), to_json(entity_id));
  });
}

void bind_graphiti_indexer(py::module_& root, py::object base) {
  py::module_ m = native_module(root, "indexer.graph.graphiti_graph_rag_indexer");
  m.attr("logger") = py::module_::import("logging").attr("getLogger")(kGraphitiModule);
  IndexerClass cls(
      "Writes chunks into a Graphiti graph store, one episode per chunk under the file's document id, and deletes a "
      "file's chunks or one chunk; the store resolves entities itself.");
  cls.put("__init__", declared_function("__init__",
                                            {parameter("self"),
                                             parameter("graph_store")
                                                 .means("the Graphiti data store the chunks are indexed into; it needs "
                                                        "an index_name")},
                                            &graphiti_init));
  // index and delete are offered by this class alone among the three; the other two have just the
  // per-file and per-chunk names.
  cls.declare("index", {parameter("elements"), extra_keywords("kwargs")}, &graphiti_index);
  cls.declare("delete",
              {parameter("file_id", py::none()), parameter("chunk_id", py::none()), parameter("entity_id", py::none()),
               extra_keywords("kwargs")},
              &graphiti_delete);
  cls.declare("resolve_entities", {}, &nothing_to_resolve);
  cls.declare("index_file_chunks", {parameter("elements"), parameter("file_id"), extra_keywords("kwargs")},
              &graphiti_index_file_chunks);
  // Sets aside the place of a step that bind_steps fills below, so that it is listed between the
  // operations around it.
  cls.reserve("_create_chunks");
  cls.declare("index_chunks", {parameter("elements"), extra_keywords("kwargs")}, &graphiti_index_chunks);
  cls.put("get_file_chunks", unsupported_get_file_chunks(kGraphiti));
  cls.declare("delete_file_chunks", {parameter("file_id"), extra_keywords("kwargs")}, &graphiti_delete_file_chunks);
  cls.declare("index_chunk", {parameter("element"), extra_keywords("kwargs")}, &graphiti_index_chunk);
  // Shorter than the LightRAG list, because index_chunks and index_chunk work here.
  for (const char* name : {"get_chunk", "update_chunk", "update_chunk_metadata"})
    cls.put(name, unsupported(name, kGraphiti));
  cls.declare("delete_chunk", {parameter("chunk_id"), parameter("file_id"), extra_keywords("kwargs")},
              &graphiti_delete_chunk);
  py::object made = cls.make(kGraphiti, base, kGraphitiModule);
  // Recorded so that HostedGraphitiIndexer can tell an instance of this class from one of a
  // derived class.
  graphiti_indexer_class() = made;
  bind_steps<ig::GraphitiGraphRAGIndexer>(made);
  m.attr(kGraphiti) = made;
}

}  // namespace

// Holds null until bind_graph_indexer stores the class. It is returned by reference because that
// function assigns through it.
py::object& llama_index_indexer_class() {
  static auto* cls = new py::object();  // never destroyed: outlives the interpreter
  return *cls;
}

// The base is initialised before python_, so keeps_node_metadata reads the object before it is
// moved away. The language sets that order, not the way the list is written.
HostedLlamaIndexIndexer::HostedLlamaIndexIndexer(py::object python)
    : LlamaIndexGraphRAGIndexer(keeps_node_metadata(python)), python_(std::move(python)) {
  // An instance of the class itself overrides no step, so the native steps run directly. For a
  // derived class the steps are opened to Python, where an override can take part.
  if (!py::type::handle_of(python_).is(llama_index_indexer_class())) open_steps_to_host();
}

// The Graphiti counterpart, filled by bind_graphiti_indexer.
py::object& graphiti_indexer_class() {
  static auto* cls = new py::object();  // never destroyed: outlives the interpreter
  return *cls;
}

// host_store has to be built before the indexer base that takes it. The order of the bases in the
// class declaration decides this, so it must not be changed there. python_ takes the object last,
// after the store base has read it.
HostedGraphitiIndexer::HostedGraphitiIndexer(py::object python)
    : HostGraphitiStoreOf(python), GraphitiGraphRAGIndexer(host_store), python_(std::move(python)) {
  // The same exact-type test as in HostedLlamaIndexIndexer: a derived class gets its steps opened,
  // this class does not.
  if (!py::type::handle_of(python_).is(graphiti_indexer_class())) open_steps_to_host();
}

void bind_graph_indexer(py::module_& root) {
  // Comes first because the names below are imported from the modules it creates.
  bind_graph_platform(root);
  // Filled before the indexer class is offered, since its functions use these objects without
  // checking for null.
  auto& names = graph_names();
  names.graph_module = py::module_::import("sorvane._native.platform.graph_index");
  names.neo4j_store = py::module_::import("sorvane._native.platform.datastore").attr("LlamaIndexNeo4jGraphRAGDataStore");
  names.logger = py::module_::import("logging").attr("getLogger")(kIndexerModule);

  py::module_ m = native_module(root, "indexer.graph.llama_index_graph_rag_indexer");
  m.attr("logger") = names.logger;
  // The module of the base class has to be importable by now. The three indexers derive from this
  // one object.
  py::object base = py::module_::import("sorvane._native.indexer.graph.graph_rag_indexer").attr("BaseGraphRAGIndexer");
  IndexerClass cls(
      "Turns a file's chunks into a knowledge graph in a graph store through a property graph index; schema-guided "
      "when strict_mode is on.");
  // Put into the namespace and not declared, for the reason given at IndexerClass. The parameters
  // follow the signature of graph_indexer_init, where they are nearly all py::object, so a swap on
  // one side would still compile; change both together.
  cls.put("__init__",
          declared_function("__init__",
                            {parameter("self"),
                             parameter("graph_store").means(
                                 "the graph store the graph goes into; its language and embedding models come first"),
                             parameter("llama_index_llm", py::none())
                                 .means("the extraction model when the store has none (deprecated)"),
                             parameter("allowed_entity_types", py::none())
                                 .means("entity type names: hints, or the closed set with strict_mode"),
                             parameter("allowed_relation_types", py::none())
                                 .means("relation type names: hints, or the closed set with strict_mode"),
                             parameter("kg_validation_schema", py::none())
                                 .means("which relations may join which entity types, with strict_mode"),
                             parameter("strict_mode", false)
                                 .means("whether extraction keeps to the given types and schema"),
                             parameter("kg_extractors", py::none())
                                 .means("the extractors to use as they are; None: built from the settings above"),
                             parameter("embed_model", py::none())
                                 .means("the embedding model when the store has none (deprecated)"),
                             parameter("vector_store", py::none()).means("a vector store handed to the index as it is"),
                             parameter("max_triplets_per_chunk", 10)
                                 .means("the most triplets the model takes from one chunk"),
                             parameter("num_workers", 4).means("how many extraction requests run at once"),
                             extra_keywords("kwargs")},
                            &graph_indexer_init));
  // Has no defaults: graph_indexer_init passes each of these by name, and an override has to
  // accept the same names.
  cls.declare("_build_kg_extractors",
              {parameter("llama_index_llm"), parameter("allowed_entity_types"), parameter("allowed_relation_types"),
               parameter("kg_validation_schema"), parameter("strict_mode"), parameter("max_triplets_per_chunk"),
               parameter("num_workers")},
              &build_kg_extractors);
  cls.declare("resolve_entities", {}, &nothing_to_resolve);
  // Keeps the place of the node builder, which is declared once the class is made.
  cls.reserve("_create_text_nodes");
  cls.declare("_insert_nodes", {parameter("nodes")}, &insert_graph_nodes);
  cls.declare("index_file_chunks", {parameter("elements"), parameter("file_id"), extra_keywords("kwargs")},
              &graph_index_file_chunks);
  cls.put("get_file_chunks", unsupported_get_file_chunks("LlamaIndexGraphRAGIndexer"));
  cls.declare("delete_file_chunks", {parameter("file_id"), extra_keywords("kwargs")}, &graph_delete_file_chunks);
  // delete_chunk is refused here too, unlike in the other two indexers; this one deletes by file.
  for (const char* name : {"index_chunks", "index_chunk", "get_chunk", "update_chunk", "update_chunk_metadata",
                           "delete_chunk"})
    cls.put(name, unsupported(name));
  py::object made = cls.make("LlamaIndexGraphRAGIndexer", base, kIndexerModule);
  // Set as soon as the class exists, because HostedLlamaIndexIndexer compares an instance's type
  // with it.
  llama_index_indexer_class() = made;
  // Needs the finished class. The node builder is declared after this call, so that its wider form
  // is the one left under _create_text_nodes.
  bind_steps<LlamaIndexGraphRAGIndexer>(made);
  // The node builder takes its defaults and further options, as callers call it.
  declare_method(made, "_create_text_nodes",
                 {parameter("elements"), parameter("include_metadata", true), parameter("document_id", py::none()),
                  parameter("chunk_id", py::none()), extra_keywords("kwargs")},
                 &create_text_nodes);
  m.attr("LlamaIndexGraphRAGIndexer") = made;
  // These two share the base class fetched above and use nothing else of the class made here.
  bind_light_rag_indexer(root, base);
  bind_graphiti_indexer(root, base);
}

}  // namespace sorvane::bindings
