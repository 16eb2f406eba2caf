/*
 * Decides how a property graph index is set up and feeds it a file's elements as text nodes. The
 * planning functions turn plain facts into flags and touch neither index nor store. For indexing,
 * index_file_chunks checks the options, parses the elements, builds nodes through the replaceable
 * text_nodes step, inserts them and then runs the entity resolution if there is one. Both
 * create_text_nodes and text_nodes end in nodes_of, so they follow the same rules for ids and
 * metadata. Indexing and deletion report ordinary failures in their results.
 */
#include "sorvane/indexer/graph/llama_index_graph_rag_indexer.hpp"

#include <exception>
#include <string>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/uuid4.hpp"
#include "sorvane/indexer/graph/graph_rag_indexer.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::graph {

namespace {

platform::logging::Logger logger() { return platform::logging::Logger(LlamaIndexGraphRAGIndexer::LOGGER_NAME); }

// Values a graph store keeps as node properties: not lists, dictionaries or sets.
bool is_flat(const Json& value) {
  if (value.is_array() || value.is_object()) return false;
  // Sets arrive as host objects rather than as JSON arrays, so they are told apart by type name;
  // other host objects count as flat.
  if (is_host_object(value)) {
    const std::string type = host_object_type_name(value);
    return type != "set" && type != "frozenset";
  }
  return true;
}

// Options that are not an object count as empty. A key present with a null value gives null, not
// the fallback.
Json option(const Json& options, const char* key, Json fallback) {
  if (!options.is_object()) return fallback;
  const auto it = options.find(key);
  return it == options.end() ? fallback : *it;
}

}  // namespace

LlamaIndexGraphRAGIndexer::Setup LlamaIndexGraphRAGIndexer::plan(const SetupFacts& facts) {
  const auto log = logger();
  Setup setup;
  setup.strict_mode = facts.strict_mode;
  // Either the entity types or the schema is enough to keep strict mode; it is dropped only when
  // both are missing.
  if (setup.strict_mode && !facts.has_allowed_entity_types && !facts.has_kg_validation_schema) {
    log.warning(
        "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to non-strict "
        "mode.");
    setup.strict_mode = false;
  }
  // The deprecated parameters only choose a warning here. Whether the store's model is used
  // depends on the store alone, as the assignments below show.
  if (facts.llm_given) {
    if (facts.store_has_llm)
      log.warning("llama_index_llm parameter is deprecated. graph_store.llm takes precedence.");
    else
      log.warning(
          "llama_index_llm parameter is deprecated. Please instantiate the LLM via LlamaIndexGraphRAGDataStore "
          "instead (e.g., LlamaIndexGraphRAGDataStore(lm_invoker=...)).");
  }
  if (facts.embed_model_given) {
    if (facts.store_has_embed_model)
      log.warning("embed_model parameter is deprecated. graph_store.embed_model takes precedence.");
    else
      log.warning(
          "embed_model parameter is deprecated. Please instantiate the embedding model via "
          "LlamaIndexGraphRAGDataStore instead (e.g., LlamaIndexGraphRAGDataStore(em_invoker=...)).");
  }
  setup.use_store_llm = facts.store_has_llm;
  setup.use_store_embed_model = facts.store_has_embed_model;
  // Either source of a model is enough: with none in the store but the parameter present, nodes
  // are embedded while use_store_embed_model stays false.
  setup.embed_kg_nodes = facts.store_has_embed_model || facts.embed_model_present;
  return setup;
}

bool LlamaIndexGraphRAGIndexer::schema_guided(bool strict_mode, bool has_allowed_entity_types,
                                              bool has_kg_validation_schema) {
  // Strict mode alone is not enough, which is the same condition under which plan keeps it.
  return strict_mode && (has_allowed_entity_types || has_kg_validation_schema);
}

LlamaIndexGraphRAGIndexer::ExtractorPlan LlamaIndexGraphRAGIndexer::plan_extractors(const ExtractorFacts& facts) {
  ExtractorPlan plan;
  plan.schema_guided = schema_guided(facts.strict_mode, facts.has_allowed_entity_types, facts.has_kg_validation_schema);
  // The other flags stay false, since they concern the schema extractor alone.
  if (!plan.schema_guided) return plan;
  // An empty schema that was given is still checked; only an absent one is not.
  plan.validate_schema = facts.kg_validation_schema_given;
  // Each list is judged by itself. Strict mode with entity types but no relation types closes the
  // entities and leaves closed_relation_types false.
  plan.closed_entity_types = facts.has_allowed_entity_types;
  plan.closed_relation_types = facts.has_allowed_relation_types;
  return plan;
}

std::vector<TextNodeFields> LlamaIndexGraphRAGIndexer::create_text_nodes(const Json& elements, bool include_metadata,
                                                                       const Json& document_id, const Json& chunk_id,
                                                                       bool keeps_metadata) {
  // One identifier for several nodes would make the store keep one of them while the call
  // reports them all stored (checked before the elements are read).
  if (is_truthy(chunk_id) && elements.is_array() && elements.size() > 1)
    throw ValueError("chunk_id can only be given when indexing a single element");
  return nodes_of(model::Element::from_list_dict(elements), include_metadata, document_id, chunk_id, keeps_metadata);
}

// Takes the metadata setting from the instance, whereas the static create_text_nodes gets it as an
// argument.
std::vector<TextNodeFields> LlamaIndexGraphRAGIndexer::text_nodes(const std::vector<model::Element>& elements,
                                                                bool include_metadata, const Json& document_id,
                                                                const Json& chunk_id) const {
  return nodes_of(elements, include_metadata, document_id, chunk_id, keeps_metadata_);
}

std::vector<TextNodeFields> LlamaIndexGraphRAGIndexer::nodes_of(const std::vector<model::Element>& elements,
                                                              bool include_metadata, const Json& document_id,
                                                              const Json& chunk_id, bool keeps_metadata) {
  // Checked here too because text_nodes comes straight to this function, without the check in
  // create_text_nodes.
  if (is_truthy(chunk_id) && elements.size() > 1)
    throw ValueError("chunk_id can only be given when indexing a single element");
  std::vector<TextNodeFields> nodes;
  for (const auto& element : elements) {
    TextNodeFields node;
    if (keeps_metadata && include_metadata) {
      node.metadata["structure"] = element.structure;
      // Without a document id each node gets its own random one, so nodes of one call do not share
      // it. Such a random id is not copied to ref_doc_id.
      node.metadata["document_id"] = is_truthy(document_id) ? document_id : Json(base::uuid4());
      for (const auto& [key, value] : element.metadata.model_dump().items())
        if (is_flat(value)) node.metadata[key] = value;
    }
    // A given chunk_id can name just one node, as the check above ensures; otherwise each node
    // gets a new UUID.
    node.id = is_truthy(chunk_id) ? chunk_id : Json(base::uuid4());
    node.text = element.text;
    // The store needs the document to delete it later, also when the node keeps no metadata.
    if (is_truthy(document_id)) node.ref_doc_id = document_id;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void LlamaIndexGraphRAGIndexer::insert_nodes(const std::function<void()>& insert) {
  try {
    insert();
  } catch (const std::exception&) {
    logger().error("Failed to insert nodes: %s", failure_text(std::current_exception()));
    // Rethrows the exception being handled with its type unchanged, so the caller can still tell
    // the kinds of failure apart.
    throw;
  }
}

Json LlamaIndexGraphRAGIndexer::index_file_chunks(PropertyGraphIndex& index, const Json& elements, const Json& file_id,
                                                  const Json& options,
                                                  const std::function<void()>& resolve_entities) const {
  try {
    // The file id is passed to the step as document_id, so an option of that name would collide
    // with it.
    refuse_given_twice(options, "_create_text_nodes", "document_id");
    const Json chunk_id = option(options, "chunk_id", nullptr);
    // Tested before the elements are parsed and before the step runs, so the rule holds even when
    // a replacement step does not check it.
    if (is_truthy(chunk_id) && elements.is_array() && elements.size() > 1)
      throw ValueError("chunk_id can only be given when indexing a single element");
    const std::vector<model::Element> records = model::Element::from_list_dict(elements);
    // Metadata is included unless the option is given and falsy. Going through the step table lets
    // a subclass's replacement run.
    const auto nodes = common::call_step<&LlamaIndexGraphRAGIndexer::text_nodes>(
        *this, records, is_truthy(option(options, "include_metadata", true)), file_id, chunk_id);
    // The result counts the elements: a replacement must give one node for each.
    if (nodes.size() != records.size())
      throw ValueError("_create_text_nodes returned " + std::to_string(nodes.size()) + " nodes for " +
                       std::to_string(records.size()) + " elements");
    // This is the index's own method, not the logging wrapper above, so a failure shows up in the
    // result without being logged here.
    index.insert_nodes(nodes);
    // Runs after the insert so that the new nodes are there to resolve; an empty function is
    // skipped. A failure here makes the whole result a failure with total 0, and the insert is not
    // undone.
    if (resolve_entities) resolve_entities();
    return indexing_result(true, "", elements.size());
  } catch (const std::exception&) {
    return indexing_result(false, failure_text(std::current_exception()), 0);
  }
}

Json LlamaIndexGraphRAGIndexer::delete_file_chunks(GraphDocumentStore& store, const Json& file_id,
                                                   const Json& options) {
  try {
    // Refused before the store is called, so a colliding option deletes nothing. The remaining
    // options go to the store as they came, or as an empty object when they are not an object.
    refuse_given_twice(options, "delete_by_document_id", "document_id");
    store.delete_by_document_id(file_id, options.is_object() ? options : Json::object());
    return graph_result(true, "");
  } catch (const std::exception&) {
    return graph_result(false, failure_text(std::current_exception()));
  }
}

}  // namespace sorvane::indexer::graph
